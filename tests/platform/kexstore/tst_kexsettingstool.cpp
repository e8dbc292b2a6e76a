// SPDX-License-Identifier: MIT
// The kex-settings tool, run as a separate process on a temporary store and
// checked through the library.

#include "exitstatus.h"
#include "kexflyerrows.h"
#include "sidtext.h"
#include "storetestsupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <memory>

namespace {

// What one run of the tool left behind. The exit code stays at -1 unless the tool started, ended
// in time and did not crash, so such a run cannot be mistaken for one of the statuses the tests
// compare with.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts the tool without a shell, so arguments with spaces, empty ones and ones with line breaks
// arrive as they are. The child inherits this process's environment; that is how
// invalidBusyTimeoutIsNamed hands over its variable.
Run runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(KEX_SETTINGS_TOOL, arguments);
    Run run;
    // False if the tool could not be started or still runs after 30 seconds. While it waits,
    // QProcess collects both streams, so even the long export of 10,000 flyers does not leave the
    // child stuck on a full pipe. On the early return a tool that is still running is killed by
    // QProcess's destructor.
    if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = tool.exitCode();
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

// The table's rows as the flyer reader sees them: numbers and texts.
QVariantList readRows(const char *name)
{
    TestSession session(0);
    KEXHandle table = 0;
    QVariantList rows;
    // A table that cannot be opened gives the same empty list as one without rows. Tests that
    // expect rows therefore compare the size or the whole content, and storeContents still keeps
    // the name as a key.
    if (KEXSettingsGetTable(session.handle(), name, &table) != KEX_OK)
        return rows;
    uint32_t rowCount = 0;
    uint32_t columns = 0;
    KEXSettingsTableGetDimensions(table, &rowCount, &columns);
    for (uint32_t row = 0; row < rowCount; ++row) {
        QVariantList cells;
        for (uint32_t column = 0; column < columns; ++column) {
            int32_t type = -1;
            KEXSettingsTableGetColumnType(table, column, &type);
            uint32_t size = 0;
            // Called twice for each cell: this call passes no buffer and is there for the size in
            // bytes, the next one fills a buffer of exactly that size.
            KEXSettingsTableGetValue(table, row, column, type, nullptr, &size);
            QByteArray bytes(int(size), '\0');
            KEXSettingsTableGetValue(table, row, column, type, bytes.data(), &size);
            // Anything but a 32-bit number is read as UTF-16 text with its terminator counted in
            // the size. The text "one" takes 8 bytes, so 8 / 2 - 1 gives 3 characters; an empty
            // text takes 2 bytes and gives 0. A column of another type would need a branch of its
            // own here.
            if (type == KEX_TYPE_INT32)
                cells.append(*reinterpret_cast<const int32_t *>(bytes.constData()));
            else
                cells.append(QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), int(size / 2) - 1));
        }
        // The wrapping in QVariant makes the row one element. Appending the bare list would choose
        // the overload that joins lists and flatten all the cells into one sequence. The expected
        // values further down wrap their rows for the same reason.
        rows.append(QVariant(cells));
    }
    KEXSettingsTableDelete(table);
    return rows;
}

// Every table of the store with its rows: what a refused command must leave as it was.
QMap<QByteArray, QVariantList> storeContents()
{
    // A QMap is sorted by name, so two snapshots compare equal whatever order the names were
    // enumerated in. The empty prefix asks for every name, and readRows opens a further session
    // for each of them while this one is open.
    QMap<QByteArray, QVariantList> contents;
    TestSession session(0);
    for (const QByteArray &name : enumerate(session.handle(), ""))
        contents.insert(name, readRows(name.constData()));
    return contents;
}

// Text without a line break gives an empty result: indexOf is then -1, and QByteArray::left
// returns nothing for a negative length. A message that lacks its line end thus fails the
// comparison.
QByteArray firstLine(const QByteArray &text)
{
    return text.left(text.indexOf('\n'));
}

// An expected row in column order, with the values add-flyer and import fill in when nothing is
// given: 100 in column 3, zeros and empty texts elsewhere. Column 12 is the time and 13 the SID. A
// null QString compares equal to the empty text read back from the store, so QString() may stand
// for it. A test that sets other columns changes them by index, as importFile does.
QVariantList flyerRow(int type, int importance, const QString &title, const QString &message, const QString &time,
                      const QString &sid)
{
    return {0, type, importance, 100, 0, QString(), title, message, QString(), QString(), QString(), 0, time, sid};
}

} // namespace

// Each test, and each data row of a test, works on a new store: init makes it and cleanup drops
// it. The tests act through the tool's command line and then read the store through the library,
// so a wrong report by the tool about its own work does not go unnoticed. The data functions run
// before init, so their rows cannot use the members and carry placeholders where they need them.
class KexSettingsToolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void help();
    void helpOfOneCommand_data();
    void helpOfOneCommand();
    void version();
    void addFlyerDefaults();
    void addFlyer_data();
    void addFlyer();
    void timesAndSidsTheHistoryReads_data();
    void timesAndSidsTheHistoryReads();
    void showAsJson();
    void importFile();
    void importIsAllOrNothing();
    void listAndDelete();
    void policy();
    void errors_data();
    void errors();
    void watchWarnsAboutAbsentNames();
    void sidTextsGetOneVerdict_data();
    void sidTextsGetOneVerdict();
    void timeThatIsNoUtf8();
    void importFromStandardInput();
    void exportRoundTrip_data();
    void exportRoundTrip();
    void exportRefusesWhatImportCannotTakeBack_data();
    void exportRefusesWhatImportCannotTakeBack();
    void writeErrors_data();
    void writeErrors();
    void watchEndsOnAWriteError();
    void invalidBusyTimeoutIsNamed_data();
    void invalidBusyTimeoutIsNamed();

private:
    // Held by pointer so that it can be built anew for each data row. Its directory also takes the
    // files that tests write for import and export.
    std::unique_ptr<TemporaryStore> m_store;
    // The SID of the user who runs the test. It is the expected SID of a flyer added without one,
    // and the end of the name of the table that --user writes to.
    QString m_sid;
};

void KexSettingsToolTest::init()
{
    m_store = std::make_unique<TemporaryStore>();
    m_sid = QString::fromStdString(userSid());
    // A failure here keeps QtTest from running the test itself. With an empty SID, the expected
    // names of the user's own table would shrink to their bare prefix.
    QVERIFY(!m_sid.isEmpty());
}

void KexSettingsToolTest::cleanup()
{
    // QtTest calls this after a failed test as well. Dropping the store here, and not by the
    // assignment in the next init, means the old one is gone before the new one is built.
    m_store.reset();
}

void KexSettingsToolTest::help()
{
    const Run run = runTool({"--help"});
    QCOMPARE(run.exitCode, 0);
    // These are looked for as parts of the text, so the layout of the help can change freely while
    // the commands, the options and the exit statuses stay documented.
    for (const char *command : {"list", "show", "add-flyer", "import", "delete", "watch", "policy", "help", "--user",
                                "--sid", "--version", "Exit status: 0 done; 1 the operation failed"})
        QVERIFY2(run.out.contains(command), command);
    // The spellings must give the same bytes, so each output is compared with that of --help and
    // not searched again.
    QCOMPARE(runTool({"help"}).out, run.out);
    QCOMPARE(runTool({"-h"}).out, run.out);
    // No options of Qt or others to add.
    QCOMPARE(runTool({"--help-all"}).out, run.out);
}

void KexSettingsToolTest::helpOfOneCommand_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("usage");
    QTest::addColumn<QByteArrayList>("shown");

    const QByteArrayList addFlyerOptions = {"--user", "--sid SID", "--type N", "--importance N", "--title TEXT",
                                            "--message TEXT", "--time ISO8601", "-h, --help"};
    QTest::newRow("help add-flyer") << QStringList {"help", "add-flyer"}
                                    << QByteArray("Usage: kex-settings add-flyer [OPTIONS]") << addFlyerOptions;
    QTest::newRow("add-flyer --help") << QStringList {"add-flyer", "--help"}
                                      << QByteArray("Usage: kex-settings add-flyer [OPTIONS]") << addFlyerOptions;
    // Help wins over the options around it, even where these would be enough to add a flyer. The
    // empty store checked at the end of helpOfOneCommand shows that none was added.
    QTest::newRow("--help among other options")
        << QStringList {"add-flyer", "--title", "x", "-h"} << QByteArray("Usage: kex-settings add-flyer [OPTIONS]")
        << addFlyerOptions;
    QTest::newRow("show --help") << QStringList {"show", "--help"} << QByteArray("Usage: kex-settings show NAME")
                                 << QByteArrayList {"-h, --help"};
    QTest::newRow("help watch") << QStringList {"help", "watch"} << QByteArray("Usage: kex-settings watch NAME...")
                                << QByteArrayList {"do not exist yet"};
    QTest::newRow("help policy") << QStringList {"help", "policy"}
                                 << QByteArray("Usage: kex-settings policy deny-elevation [on|off]")
                                 << QByteArrayList {"-h, --help"};
}

// A command's help names that command and its options only, and writes nothing to the store.
void KexSettingsToolTest::helpOfOneCommand()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, usage);
    QFETCH(QByteArrayList, shown);

    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, int(ExitStatus::Success));
    QCOMPARE(run.err, QByteArray());
    // The usage line is compared whole, the option texts only as parts. This makes the synopsis
    // exact, so a change to it in the tool needs the same change in the data rows.
    QCOMPARE(firstLine(run.out), usage);
    for (const QByteArray &text : shown)
        QVERIFY2(run.out.contains(text), text.constData());
    QVERIFY(run.out.contains("Exit status: 0 done; 1 the operation failed"));
    QVERIFY(!run.out.contains("Commands:"));
    // init has just made the store, so an empty map means that the command created nothing at all.
    QCOMPARE(storeContents(), (QMap<QByteArray, QVariantList>()));
}

void KexSettingsToolTest::version()
{
    for (const char *option : {"--version", "-v"}) {
        const Run run = runTool({option});
        QCOMPARE(run.exitCode, int(ExitStatus::Success));
        // The version is joined at compile time as adjacent string literals, so NH_VERSION has to
        // be defined with its quotes.
        QCOMPARE(run.out, QByteArray("kex-settings " NH_VERSION "\n"));
        QCOMPARE(run.err, QByteArray());
    }
}

void KexSettingsToolTest::addFlyerDefaults()
{
    // The second of margin is for times written in whole seconds. A flyer added at 10:00:00.9 may
    // be stored as 10:00:00, which is earlier than the moment the test began.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Run run = runTool({"add-flyer"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("NQ_HistoricalFlyers: 1 row added\n"));

    const QVariantList rows = readRows(KexFlyerRows::CommonTable);
    QCOMPARE(rows.size(), 1);
    QVariantList row = rows[0].toList();
    // Must come before the cells are used by index: a shorter row would put row[12] out of range.
    QCOMPARE(row.size(), 14);
    const QDateTime time = QDateTime::fromString(row[12].toString(), Qt::ISODate);
    QVERIFY(time.isValid());
    QVERIFY(time >= before && time <= QDateTime::currentDateTime().addSecs(1));
    // The exact time cannot be known beforehand, so the stored text is put into the expected row
    // after its range was checked. The other thirteen cells are compared with fixed values.
    QCOMPARE(row, flyerRow(2000, 2, QString(), QString(), row[12].toString(), m_sid));
}

void KexSettingsToolTest::addFlyer_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("sid");

    const QStringList common = {"--type", "101", "--importance", "0", "--title", "Gr\u00fc\u00dfe",
                                "--message", "a <b>body</b>", "--time", "2024-01-02T03:04:05Z"};
    QTest::newRow("common table") << common << QString("NQ_HistoricalFlyers") << QString();
    // The %1 stands for the running user's SID, which is not known yet: QtTest calls this function
    // before init sets m_sid. An empty third column likewise means that user, and addFlyer fills
    // in both.
    QTest::newRow("own table") << QStringList(common + QStringList {"--user"}) << QString("NQ_HistoricalUserFlyers.%1")
                               << QString();
    QTest::newRow("another user's table") << QStringList(common + QStringList {"--sid", "S-1-5-21-7-8-9-1001"})
                                          << QString("NQ_HistoricalUserFlyers.S-1-5-21-7-8-9-1001")
                                          << QString("S-1-5-21-7-8-9-1001");
}

void KexSettingsToolTest::addFlyer()
{
    QFETCH(QStringList, options);
    QFETCH(QString, table);
    QFETCH(QString, sid);
    // Only the row with --user has the placeholder. QString::arg on a text without one would print
    // a warning for the other rows.
    if (table.contains("%1"))
        table = table.arg(m_sid);
    if (sid.isEmpty())
        sid = m_sid;

    const Run run = runTool(QStringList {"add-flyer"} + options);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, (table + ": 1 row added\n").toUtf8());
    // The title has letters beyond ASCII, so this comparison also covers their way from the
    // command line into a UTF-16 cell and back. The tags in the message have to arrive unescaped.
    QCOMPARE(readRows(table.toUtf8().constData()),
             QVariantList({QVariant(flyerRow(101, 0, "Gr\u00fc\u00dfe", "a <b>body</b>", "2024-01-02T03:04:05Z", sid))}));
}

void KexSettingsToolTest::timesAndSidsTheHistoryReads_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("table");

    // The accepted shapes: no zone, a fraction of one or three digits, an offset on either side of
    // UTC, a date alone, and a time without seconds.
    for (const char *time : {"2024-01-02T03:04:05", "2024-01-02T03:04:05.5Z", "2024-01-02T03:04:05.123+05:30",
                             "2024-01-02T03:04:05-08:00", "2024-01-02", "2024-01-02T03:04"})
        QTest::newRow(time) << QStringList {"--time", time} << QString(KexFlyerRows::CommonTable);
    // The edges of the accepted range: no sub-authority at all, the largest sub-authority
    // 4294967295, which is 2^32 - 1, and the largest authority 281474976710655, which is 2^48 - 1.
    // The values just past them are refused in errors_data.
    for (const char *sid : {"S-1-5", "S-1-5-18", "S-1-5-21-4294967295-1-2-1001", "S-1-281474976710655-0"})
        QTest::newRow(sid) << QStringList {"--sid", sid} << QString(KexFlyerRows::UserTablePrefix) + sid;
}

// Whatever the history's reader takes is taken as given: the checks refuse no good value.
void KexSettingsToolTest::timesAndSidsTheHistoryReads()
{
    QFETCH(QStringList, options);
    QFETCH(QString, table);

    const Run run = runTool(QStringList {"add-flyer"} + options);
    // Compared before the exit code so that, if a value is refused, the failure report shows the
    // tool's reason and not just two numbers.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, int(ExitStatus::Success));
    const QVariantList rows = readRows(table.toUtf8().constData());
    QCOMPARE(rows.size(), 1);
    const QVariantList row = rows[0].toList();
    // The stored text must equal the argument character for character. A tool that normalised its
    // input, for instance "2024-01-02" to a full date-time, would fail here although the moment is
    // the same.
    QCOMPARE(options[0] == "--time" ? row[12].toString() : row[13].toString(), options[1]);
}

void KexSettingsToolTest::showAsJson()
{
    QCOMPARE(runTool({"add-flyer", "--type", "102", "--title", "one", "--time", "2024-05-06T07:08:09Z"}).exitCode, 0);
    const Run run = runTool({"show", "NQ_HistoricalFlyers"});
    QCOMPARE(run.exitCode, 0);
    // Output that is not JSON gives an empty object, so the comparison of the name below fails
    // without a check of its own.
    const QJsonObject shown = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(shown.value("name").toString(), QString("NQ_HistoricalFlyers"));
    QCOMPARE(shown.value("kind").toString(), QString("table"));
    // One entry for each column: 0 for numbers and 3 for texts. The row below has the same
    // pattern, with JSON numbers and strings in the same places.
    QCOMPARE(shown.value("columnTypes").toArray(),
             QJsonArray({0, 0, 0, 0, 0, 3, 3, 3, 3, 3, 3, 0, 3, 3}));
    QCOMPARE(shown.value("rows").toArray(),
             QJsonArray({QJsonArray({0, 102, 2, 100, 0, "", "one", "", "", "", "", 0, "2024-05-06T07:08:09Z", m_sid})}));
}

void KexSettingsToolTest::importFile()
{
    const QString path = m_store->directory() + "/flyers.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"([
        {"type": 101, "importance": 1, "title": "first", "message": "m1", "time": "2024-01-01T00:00:00Z"},
        {"type": 103, "title": "mine", "time": "2024-01-02T00:00:00Z", "user": true},
        {"title": "second", "time": "2024-01-03T00:00:00Z", "familyId": 7, "action": 3, "actionButtonText": "Go"}
    ])");
    // Closing writes out what QFile still buffers. Without it the tool could find an empty or cut
    // file.
    file.close();

    const Run run = runTool({"import", path});
    QCOMPARE(run.exitCode, 0);
    const QString userTable = "NQ_HistoricalUserFlyers." + m_sid;
    // One line for each table and not for each flyer: the first and the third flyer share the
    // common table and count as "2 rows", the second goes to the user's own and counts as "1 row".
    QCOMPARE(run.out, ("NQ_HistoricalFlyers: 2 rows added\n" + userTable + ": 1 row added\n").toUtf8());

    // Starts from the defaults and then sets what the third flyer gave: familyId is column 3,
    // actionButtonText column 9 and action column 11. The keys it left out must still have their
    // defaults, such as type 2000 and importance 2.
    QVariantList second = flyerRow(2000, 2, "second", QString(), "2024-01-03T00:00:00Z", m_sid);
    second[3] = 7;
    second[9] = "Go";
    second[11] = 3;
    QCOMPARE(readRows(KexFlyerRows::CommonTable),
             QVariantList({QVariant(flyerRow(101, 1, "first", "m1", "2024-01-01T00:00:00Z", m_sid)), QVariant(second)}));
    QCOMPARE(readRows(userTable.toUtf8().constData()),
             QVariantList({QVariant(flyerRow(103, 2, "mine", QString(), "2024-01-02T00:00:00Z", m_sid))}));
}

// An import whose last table cannot be written (its name is a value setting)
// writes none of its tables.
void KexSettingsToolTest::importIsAllOrNothing()
{
    {
        // The inner block ends this session before the tool runs. The value takes the name that
        // the third flyer's table would need, which makes exactly that write impossible.
        TestSession admin(1);
        const int32_t one = 1;
        const KEXSettingsCell cell = numberCell(one);
        QCOMPARE(KEXSettingsWriteValue(admin.handle(), "NQ_HistoricalUserFlyers.S-1-5-21-9", &cell), int32_t(KEX_OK));
    }
    const QString path = m_store->directory() + "/flyers.json";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"([
        {"title": "first", "time": "2024-01-01T00:00:00Z"},
        {"title": "mine", "time": "2024-01-02T00:00:00Z", "user": true},
        {"title": "theirs", "time": "2024-01-03T00:00:00Z", "sid": "S-1-5-21-9"}
    ])");
    file.close();

    const Run run = runTool({"import", path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains("kex-settings: adding the flyers: error 6: invalid argument"), run.err.constData());
    QVERIFY(run.out.isEmpty());
    TestSession session(0);
    // The blocking value is the only name left. The first two flyers go to tables that could have
    // been written, so either name appearing here would mean that the import was carried out in
    // part.
    QCOMPARE(enumerate(session.handle(), ""), QList<QByteArray>{"NQ_HistoricalUserFlyers.S-1-5-21-9"});
}

void KexSettingsToolTest::listAndDelete()
{
    QCOMPARE(runTool({"add-flyer"}).exitCode, 0);
    QCOMPARE(runTool({"add-flyer", "--user"}).exitCode, 0);
    QCOMPARE(runTool({"add-flyer", "--sid", "S-1-5-21-1"}).exitCode, 0);

    // The prefix ends in a dot and so leaves out NQ_HistoricalFlyers, which the list without a
    // prefix shows at the end of the test.
    Run run = runTool({"list", "NQ_HistoricalUserFlyers."});
    QCOMPARE(run.exitCode, 0);
    // Byte order: "S-1-22-..." before "S-1-5-...".
    QCOMPARE(run.out, ("NQ_HistoricalUserFlyers." + m_sid + "\nNQ_HistoricalUserFlyers.S-1-5-21-1\n").toUtf8());

    QCOMPARE(runTool({"delete", "NQ_HistoricalUserFlyers.S-1-5-21-1"}).exitCode, 0);
    QCOMPARE(runTool({"delete", "NQ_HistoricalUserFlyers." + m_sid}).exitCode, 0);
    run = runTool({"list"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("NQ_HistoricalFlyers\n"));
}

void KexSettingsToolTest::policy()
{
    QCOMPARE(runTool({"policy", "deny-elevation"}).out, QByteArray("deny-elevation off\n"));
    QCOMPARE(runTool({"policy", "deny-elevation", "on"}).exitCode, 0);
    QCOMPARE(runTool({"policy", "deny-elevation"}).out, QByteArray("deny-elevation on\n"));
    // The policy is checked by its effect on a library session and not only by what the tool
    // prints. Opened as a temporary, the session is gone at the end of the statement.
    QCOMPARE(TestSession(2).result(), int32_t(KEX_ERROR_ELEVATION_DENIED));
    QCOMPARE(runTool({"policy", "deny-elevation", "off"}).exitCode, 0);
    QCOMPARE(TestSession(2).result(), int32_t(KEX_OK));
}

void KexSettingsToolTest::errors_data()
{
    // The store's directory does not exist yet when this function runs, so the rows hold %1 and
    // %2, and errors puts in the path and the system's reason. The files named in the arguments
    // are written there too; a new file name here needs an entry in that list.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // The first line of standard error; %1 is the files' folder, %2 the system's
    // reason why %1/absent.json cannot be opened.
    QTest::addColumn<QByteArray>("line");

    // Kept as int because QtTest checks that a value's type is that of its column, declared as int
    // above. An enumerator passed directly would not match.
    const int failed = ExitStatus::Failed;
    const int usage = ExitStatus::UsageError;

    // The store refuses.
    QTest::newRow("deleting what is absent")
        << QStringList {"delete", "Absent"} << failed
        << QByteArray("kex-settings: deleting Absent: error 3: no table or setting of that name");
    QTest::newRow("showing what is absent")
        << QStringList {"show", "Absent"} << failed
        << QByteArray("kex-settings: showing Absent: error 3: no table or setting of that name");
    QTest::newRow("a name after --, though it looks like an option")
        << QStringList {"show", "--", "--user"} << failed
        << QByteArray("kex-settings: showing --user: error 3: no table or setting of that name");

    // An import file that cannot be used: nothing of it is added.
    QTest::newRow("importing what is no file")
        << QStringList {"import", "%1/absent.json"} << failed
        << QByteArray("kex-settings: import: cannot read %1/absent.json: %2");
    QTest::newRow("importing an object")
        << QStringList {"import", "%1/object.json"} << failed
        << QByteArray("kex-settings: import: %1/object.json is not a JSON array of flyers");
    // The file holds [{"type": 101}, which is 15 bytes long. The offset counts from 0, so 15 is
    // the end of the text, where the next element or the closing bracket was expected.
    QTest::newRow("importing what is no JSON")
        << QStringList {"import", "%1/broken.json"} << failed
        << QByteArray("kex-settings: import: %1/broken.json is not JSON: unterminated array at offset 15");
    QTest::newRow("importing a flyer with a text for a number")
        << QStringList {"import", "%1/wrong.json"} << failed
        << QByteArray("kex-settings: import: %1/wrong.json: flyer 0: \"type\" must be a 32-bit integer");
    QTest::newRow("importing a directory") << QStringList {"import", "%1"} << failed
                                           << QByteArray("kex-settings: import: %1 is not a regular file");
#ifdef Q_OS_UNIX
    // Opening a FIFO for reading would wait for a writer forever.
    QTest::newRow("importing a FIFO") << QStringList {"import", "%1/fifo"} << failed
                                      << QByteArray("kex-settings: import: %1/fifo is not a regular file");
#endif
    // Flyers are counted from 0, so the second object of the file is flyer 1. The first one is
    // valid, which makes the row also check that nothing is added before the whole file has been
    // read.
    QTest::newRow("importing a flyer with an unreadable time")
        << QStringList {"import", "%1/yesterday.json"} << failed
        << QByteArray("kex-settings: import: %1/yesterday.json: flyer 1: \"time\" needs a date-time in the form "
                      "YYYY-MM-DD, or YYYY-MM-DDTHH:MM with optionally :SS and .F to .FFF, then optionally Z, +HH:MM or -HH:MM, not "
                      "'yesterday'");
    QTest::newRow("importing a misspelt key")
        << QStringList {"import", "%1/tittle.json"} << failed
        << QByteArray("kex-settings: import: %1/tittle.json: flyer 1: unknown key \"tittle\"");
    QTest::newRow("importing a flyer with a bad SID")
        << QStringList {"import", "%1/badsid.json"} << failed
        << QByteArray("kex-settings: import: %1/badsid.json: flyer 0: \"sid\" needs a SID text (S-1-, an authority "
                      "below 2^48 and up to 15 sub-authorities of 32 bits, joined by -), not 'BADSID'");
    // A SID with leading zeros is well formed but not canonical. It gets a message of its own,
    // which names the form to write instead.
    QTest::newRow("importing a flyer with a SID written with leading zeros")
        << QStringList {"import", "%1/zerosid.json"} << failed
        << QByteArray("kex-settings: import: %1/zerosid.json: flyer 1: \"sid\" needs the canonical form, without "
                      "leading zeros: S-1-5-21-7, not 'S-1-5-21-007'");
    QTest::newRow("importing a flyer whose time goes on")
        << QStringList {"import", "%1/latertime.json"} << failed
        << QByteArray("kex-settings: import: %1/latertime.json: flyer 0: \"time\" needs a date-time in the form "
                      "YYYY-MM-DD, or YYYY-MM-DDTHH:MM with optionally :SS and .F to .FFF, then optionally Z, +HH:MM or -HH:MM, not "
                      "'2024-05-06T10:00:00 or so'");
    QTest::newRow("importing a flyer for the user and a SID")
        << QStringList {"import", "%1/usersid.json"} << failed
        << QByteArray("kex-settings: import: %1/usersid.json: flyer 0: \"user\": true and \"sid\" name two tables; "
                      "give one of them");

    // Usage errors.
    QTest::newRow("unknown command") << QStringList {"frobnicate"} << usage
                                     << QByteArray("kex-settings: unknown command 'frobnicate'");
    QTest::newRow("help of an unknown command") << QStringList {"help", "frobnicate"} << usage
                                                << QByteArray("kex-settings: unknown command 'frobnicate'");
    QTest::newRow("no command") << QStringList() << usage << QByteArray("kex-settings: no command given");
    QTest::newRow("unknown option before the command")
        << QStringList {"--frobnicate", "list"} << usage << QByteArray("kex-settings: unknown option --frobnicate");
    QTest::newRow("unknown option") << QStringList {"add-flyer", "--frobnicate"} << usage
                                    << QByteArray("kex-settings add-flyer: unknown option --frobnicate");
    QTest::newRow("unknown short option") << QStringList {"list", "-x"} << usage
                                          << QByteArray("kex-settings list: unknown option -x");
    QTest::newRow("type that is no number") << QStringList {"add-flyer", "--type", "x"} << usage
                                            << QByteArray("kex-settings add-flyer: --type takes 101, 102, 103 or 2000, not 'x'");
    QTest::newRow("type the history does not tell apart") << QStringList {"add-flyer", "--type", "7"} << usage
                                                          << QByteArray("kex-settings add-flyer: --type takes 101, 102, 103 or 2000, not '7'");
    QTest::newRow("importance past info") << QStringList {"add-flyer", "--type", "101", "--importance", "99"} << usage
                                          << QByteArray("kex-settings add-flyer: --importance takes 0, 1, 2 or 3, not '99'");
    QTest::newRow("negative importance") << QStringList {"add-flyer", "--importance", "-1"} << usage
                                         << QByteArray("kex-settings add-flyer: --importance takes 0, 1, 2 or 3, not '-1'");
    QTest::newRow("two files to export to") << QStringList {"export", "a", "b"} << usage
                                            << QByteArray("kex-settings export: expects at most one FILE");
    // The arguments are right and only the target is unsuitable, so this counts as a failed
    // operation and not as a usage error, and no "Try" line follows.
    QTest::newRow("exporting to a folder") << QStringList {"export", "%1"} << failed
                                           << QByteArray("kex-settings: export: %1 is not a regular file");
    QTest::newRow("option without value") << QStringList {"add-flyer", "--title"} << usage
                                          << QByteArray("kex-settings add-flyer: --title needs a value");
    // A word that is itself an option is not swallowed as the value of the one before it. The
    // message names the form with = for the case that the text was meant.
    QTest::newRow("option instead of a value")
        << QStringList {"add-flyer", "--title", "--message", "x"} << usage
        << QByteArray("kex-settings add-flyer: --title needs a value, not the option --message (for that text write "
                      "--title=--message)");
    QTest::newRow("value for a switch") << QStringList {"add-flyer", "--user=yes"} << usage
                                        << QByteArray("kex-settings add-flyer: Unexpected value after '--user'.");
    QTest::newRow("argument for add-flyer") << QStringList {"add-flyer", "x"} << usage
                                            << QByteArray("kex-settings add-flyer: takes options only, not 'x'");
    const QByteArray timeRefused = "kex-settings add-flyer: --time needs a date-time in the form YYYY-MM-DD, or "
                                   "YYYY-MM-DDTHH:MM with optionally :SS and .F to .FFF, then optionally Z, +HH:MM or "
                                   "-HH:MM, not ";
    QTest::newRow("time that is no date-time")
        << QStringList {"add-flyer", "--time", "notatime"} << usage << timeRefused + "'notatime'";
    QTest::newRow("time with no day 32")
        << QStringList {"add-flyer", "--time", "2024-01-32T00:00:00"} << usage << timeRefused + "'2024-01-32T00:00:00'";
    // The form with = gives an empty value, which is not the same as none: the refusal is about
    // the date-time and does not say that --time needs a value.
    QTest::newRow("empty time") << QStringList {"add-flyer", "--time="} << usage << timeRefused + "''";
    // Qt's reading stops early and would take these as a time of their beginning.
    for (const char *time : {"2024-05-06T10:00:00xyz", "2024-05-06T10:00:00Z ", "2024-05-06T10:00:00+02:00:00",
                             "2024-05-06 10:00:00", "2024-05-06T10:00:00.1234"})
        QTest::addRow("time %s", time) << QStringList {"add-flyer", "--time", time} << usage
                                       << timeRefused + "'" + time + "'";
    // Each text breaks a rule: no authority or an empty sub-authority, another revision, a letter
    // for a number, a lower-case s, 2^32 as sub-authority, 2^48 as authority, sixteen
    // sub-authorities, and a line break at the end.
    for (const char *sid : {"BADSID", "S-1-", "S-1-5-", "S-2-5-21", "S-1-5-x", "s-1-5-18", "S-1-5-4294967296",
                            "S-1-281474976710656", "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", "S-1-5-21\n"}) {
        // The line break is written as a backslash and an n both in the row's name and in the
        // expected message. The tool has to print it that way too, since a raw one would split the
        // refusal into two lines.
        QTest::addRow("SID %s", QByteArray(sid).replace("\n", "\\n").constData()) << QStringList {"add-flyer", "--sid", sid} << usage
                                     << "kex-settings add-flyer: --sid needs a SID text (S-1-, an authority below 2^48 "
                                        "and up to 15 sub-authorities of 32 bits, joined by -), not '"
                                            + QByteArray(sid).replace("\n", "\\n") + "'";
    }
    QTest::newRow("user and SID") << QStringList {"add-flyer", "--user", "--sid", "S-1-5-21-1"} << usage
                                  << QByteArray("kex-settings add-flyer: --user and --sid name two tables; give one of them");
    QTest::newRow("option for another command") << QStringList {"list", "--user"} << usage
                                                << QByteArray("kex-settings list: --user is an option of add-flyer only");
    QTest::newRow("too many arguments") << QStringList {"list", "a", "b"} << usage
                                        << QByteArray("kex-settings list: expects at most one PREFIX");
    QTest::newRow("show without a name") << QStringList {"show"} << usage
                                         << QByteArray("kex-settings show: expects one NAME");
    QTest::newRow("watch without a name") << QStringList {"watch"} << usage
                                          << QByteArray("kex-settings watch: expects one or more NAMEs");
    QTest::newRow("policy state") << QStringList {"policy", "deny-elevation", "maybe"} << usage
                                  << QByteArray("kex-settings policy: deny-elevation takes on or off, not 'maybe'");
    QTest::newRow("version of a command") << QStringList {"list", "--version"} << usage
                                          << QByteArray("kex-settings list: unknown option --version");
    QTest::newRow("unknown word with one dash") << QStringList {"list", "-xyz"} << usage
                                                << QByteArray("kex-settings list: unknown option -xyz");
    QTest::newRow("unknown word with one dash before the command")
        << QStringList {"-xyz", "list"} << usage << QByteArray("kex-settings: unknown option -xyz");
    // Empty names and files are no names: the store is not asked.
    QTest::newRow("empty name to show") << QStringList {"show", ""} << usage
                                        << QByteArray("kex-settings show: NAME is empty");
    QTest::newRow("empty name to delete") << QStringList {"delete", ""} << usage
                                          << QByteArray("kex-settings delete: NAME is empty");
    // The first name is a good one, so the row shows that a single empty name among several is
    // enough to refuse the command.
    QTest::newRow("empty name to watch") << QStringList {"watch", "NQ_HistoricalFlyers", ""} << usage
                                         << QByteArray("kex-settings watch: a NAME is empty");
    QTest::newRow("empty file to import") << QStringList {"import", ""} << usage
                                          << QByteArray("kex-settings import: FILE is empty (- reads standard input)");
}

// Every refusal is one line naming what was wrong, then for a usage error where
// to read more; the store is left as it was.
void KexSettingsToolTest::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, line);

    const QString directory = m_store->directory();
    const std::pair<const char *, const char *> files[] = {
        {"object.json", R"({"type": 101})"},
        {"broken.json", R"([{"type": 101},)"},
        {"wrong.json", R"([{"type": "101"}])"},
        {"yesterday.json", R"([{"title": "fine", "time": "2024-01-01T00:00:00Z"}, {"time": "yesterday"}])"},
        {"tittle.json", R"([{"title": "fine"}, {"tittle": "misspelt"}])"},
        {"badsid.json", R"([{"sid": "BADSID"}])"},
        {"zerosid.json", R"([{"sid": "S-1-5-21-7"}, {"sid": "S-1-5-21-007"}])"},
        {"latertime.json", R"([{"time": "2024-05-06T10:00:00 or so"}])"},
        {"usersid.json", R"([{"user": true, "sid": "S-1-5-21-1"}])"}};
    // Each QFile is closed when its turn of the loop ends, so the contents are on disk before the
    // tool starts. All the files are written for every row, whichever of them it uses.
    for (const auto &file : files) {
        QFile written(directory + "/" + file.first);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(file.second);
    }
#ifdef Q_OS_UNIX
    QCOMPARE(mkfifo(QFile::encodeName(directory + "/fifo").constData(), 0600), 0);
#endif
    for (QString &argument : arguments)
        argument.replace("%1", directory);
    line.replace("%1", directory.toUtf8());
    // The reason for the failure is the system's own text and can differ between platforms.
    // Failing to open the same path here gives the wording to expect from the tool.
    QFile absent(directory + "/absent.json");
    QVERIFY(!absent.open(QIODevice::ReadOnly));
    line.replace("%2", absent.errorString().toUtf8());

    // With a flyer already in the store, the comparison at the end also notices a refused command
    // that deletes or replaces something, which an empty store would hide.
    QCOMPARE(runTool({"add-flyer", "--title", "before", "--time", "2024-01-01T00:00:00Z"}).exitCode, 0);
    const QMap<QByteArray, QVariantList> before = storeContents();

    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(firstLine(run.err), line);
    const QList<QByteArray> lines = run.err.split('\n');
    if (exitCode == ExitStatus::UsageError) {
        // The hint names the command if the refusal did. "kex-settings add-flyer: --time needs
        // ..." is cut at its first colon, and mid(13) drops "kex-settings " to leave "add-flyer".
        // A refusal that begins "kex-settings: " knows no command, and its hint ends after "help".
        const QByteArray command = line.startsWith("kex-settings: ") ? QByteArray() : line.split(':').first().mid(13);
        QCOMPARE(lines.value(1), "Try 'kex-settings help" + (command.isEmpty() ? QByteArray() : " " + command) + "'.");
    }
    // Each line ends in a line break, so split gives one more, empty, element: 3 for the two lines
    // of a usage error, 2 for the single line of a failed operation. Any extra output changes the
    // count.
    QCOMPARE(lines.size(), exitCode == ExitStatus::UsageError ? 3 : 2);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(storeContents(), before);
}

// A name that does not exist yet is watched all the same, after a warning naming it.
void KexSettingsToolTest::watchWarnsAboutAbsentNames()
{
    QCOMPARE(runTool({"add-flyer"}).exitCode, 0);
    QProcess watcher;
    // Makes waitForReadyRead and readAll work on standard error, where the tool says that it is
    // watching. The reported names come on standard output and are read separately below.
    watcher.setReadChannel(QProcess::StandardError);
    watcher.start(KEX_SETTINGS_TOOL, {"watch", "NoSuchTable", KexFlyerRows::CommonTable});
    QByteArray err;
    // The table may be created only once the tool says it is watching; a change made earlier could
    // go by unseen. The text can arrive in pieces, so it is collected until the line is complete,
    // with up to 10 seconds for each piece.
    while (!err.contains("watching 2 settings\n")) {
        QVERIFY2(watcher.waitForReadyRead(10000), err.constData());
        err += watcher.readAll();
    }
    QCOMPARE(err, QByteArray("kex-settings: watch: warning: no table or setting 'NoSuchTable' yet; watching it all "
                             "the same\nkex-settings: watching 2 settings\n"));

    // It reports the name once it is created.
    TestSession admin(1);
    QCOMPARE(createTextTable(admin.handle(), "NoSuchTable"), int32_t(KEX_OK));
    QByteArray out;
    // QTRY_VERIFY evaluates its expression again and again and runs the event loop in between. The
    // += therefore keeps what earlier attempts have read, and a name that arrives in two pieces is
    // still found.
    QTRY_VERIFY((out += watcher.readAllStandardOutput()).contains("NoSuchTable\n"));
    // How it stops is another test's; a Windows console program cannot be asked to from here.
    watcher.kill();
    QVERIFY(watcher.waitForFinished(30000));
}

void KexSettingsToolTest::sidTextsGetOneVerdict_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("sidText");    // the store's reading: a per-user name's SID
    QTest::addColumn<QString>("canonical"); // its canonical form

    QTest::newRow("a Linux account") << "S-1-22-1-1000" << true << "S-1-22-1-1000";
    QTest::newRow("authority only") << "S-1-5" << true << "S-1-5";
    QTest::newRow("zeros") << "S-1-0-0" << true << "S-1-0-0";
    QTest::newRow("largest authority") << "S-1-281474976710655-1" << true << "S-1-281474976710655-1";
    // The value here is 2^48, one more than in the row above; the sub-authorities below have the
    // same pair around 2^32. Together they fix each limit from both sides.
    QTest::newRow("authority past 48 bits") << "S-1-281474976710656-1" << false << QString();
    QTest::newRow("largest sub-authority") << "S-1-5-4294967295" << true << "S-1-5-4294967295";
    QTest::newRow("sub-authority past 32 bits") << "S-1-5-4294967296" << false << QString();
    QTest::newRow("15 sub-authorities") << "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15" << true
                                        << "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15";
    QTest::newRow("16 sub-authorities") << "S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16" << false << QString();
    // From here some rows are SID texts whose canonical form differs from the text: the library
    // reads them, the tool refuses them.
    QTest::newRow("leading zeros") << "S-1-5-21-007" << true << "S-1-5-21-7";
    QTest::newRow("leading zero of the authority") << "S-1-05-1" << true << "S-1-5-1";
    QTest::newRow("a zero written twice") << "S-1-5-00" << true << "S-1-5-0";
    // The value decides and not the number of digits: eighteen digits are fine as long as they
    // stand for 1.
    QTest::newRow("many zeros before a small number") << "S-1-5-000000000000000001" << true << "S-1-5-1";
    QTest::newRow("empty sub-authority") << "S-1-5--1" << false << QString();
    QTest::newRow("revision 2") << "S-2-5-21" << false << QString();
    QTest::newRow("plus sign") << "S-1-5-+1" << false << QString();
    QTest::newRow("empty") << "" << false << QString();
}

// The store library's reading of a SID text (which names decide a user's own
// settings) and the tool's checks of --sid give one verdict: the tool takes
// exactly the library's SID texts in canonical form, and the store is left
// as it was by every refusal.
void KexSettingsToolTest::sidTextsGetOneVerdict()
{
    QFETCH(QString, text);
    QFETCH(bool, sidText);
    QFETCH(QString, canonical);

    std::string read;
    // A refused text must also leave the result empty, which the next comparison checks: the rows
    // give a null QString there, and that equals an empty one.
    QCOMPARE(SidText::read(text.toStdString(), read), sidText);
    QCOMPARE(QString::fromStdString(read), canonical);

    const Run run = runTool({"add-flyer", "--sid", text, "--time", "2024-01-01T00:00:00Z"});
    const QString table = KexFlyerRows::UserTablePrefix + text;
    // There are three outcomes. "S-1-5-21-7" would be read and equals its canonical form, so the
    // flyer is added. "S-1-5-21-007" is read but differs, so the refusal names "S-1-5-21-7".
    // "S-1-5--1" is not read at all and gets the description of the form.
    if (sidText && canonical == text) {
        QCOMPARE(run.exitCode, int(ExitStatus::Success));
        QCOMPARE(run.out, (table + ": 1 row added\n").toUtf8());
        QCOMPARE(storeContents().keys(), QList<QByteArray>({table.toUtf8()}));
        return;
    }
    QCOMPARE(run.exitCode, int(ExitStatus::UsageError));
    const QString refusal = sidText ? "--sid needs the canonical form, without leading zeros: " + canonical + ", not '"
                                    : QString("--sid needs a SID text (S-1-, an authority below 2^48 and up to 15 "
                                              "sub-authorities of 32 bits, joined by -), not '");
    // The whole of standard error is compared, so nothing may be printed besides the refusal and
    // the hint. For the empty text the message ends in a pair of quotes with nothing between them.
    QCOMPARE(QString::fromUtf8(run.err),
             "kex-settings add-flyer: " + refusal + text + "'\nTry 'kex-settings help add-flyer'.\n");
    QCOMPARE(storeContents(), (QMap<QByteArray, QVariantList>()));
}

// A time holding a byte that is no UTF-8 is refused, the byte written out.
void KexSettingsToolTest::timeThatIsNoUtf8()
{
#ifdef Q_OS_UNIX
    // Through a shell: QProcess passes arguments as UTF-8.
    QProcess tool;
    // The word after the script becomes $0 in the shell, which avoids quoting the tool's path
    // inside the script. printf turns \377 into the single byte 0xFF, and exec puts the tool in
    // the shell's place, so the exit code and the streams are the tool's own.
    tool.start("sh", {"-c", "exec \"$0\" add-flyer --time \"$(printf '2024-05-06T10:00:0\\377')\"", KEX_SETTINGS_TOOL});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), int(ExitStatus::UsageError));
    // The byte is expected as the four characters \xff, which keeps the message readable and valid
    // in any encoding of the terminal.
    QCOMPARE(firstLine(tool.readAllStandardError()),
             QByteArray("kex-settings add-flyer: --time needs a date-time in the form YYYY-MM-DD, or YYYY-MM-DDTHH:MM "
                        "with optionally :SS and .F to .FFF, then optionally Z, +HH:MM or -HH:MM, not "
                        "'2024-05-06T10:00:0\\xff'"));
    QCOMPARE(storeContents(), (QMap<QByteArray, QVariantList>()));
#else
    QSKIP("Windows passes arguments as UTF-16");
#endif
}

// "import -" reads the flyers from standard input.
void KexSettingsToolTest::importFromStandardInput()
{
    QProcess tool;
    tool.start(KEX_SETTINGS_TOOL, {"import", "-"});
    tool.write(R"([{"title": "piped", "time": "2024-01-01T00:00:00Z"}])");
    // Closing the channel is what ends the input. Without it the tool would go on waiting for more
    // and the test would run into its timeout.
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.readAllStandardError(), QByteArray());
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(tool.readAllStandardOutput().replace("\r\n", "\n"), QByteArray("NQ_HistoricalFlyers: 1 row added\n"));
    QCOMPARE(readRows(KexFlyerRows::CommonTable),
             QVariantList({QVariant(flyerRow(2000, 2, "piped", QString(), "2024-01-01T00:00:00Z", m_sid))}));

    // A broken one is named as such.
    tool.start(KEX_SETTINGS_TOOL, {"import", "-"});
    // The same QProcess can be started again because its first run has finished. The input is two
    // bytes long, so the object that was never closed is reported at offset 2, the end of the
    // text.
    tool.write("[{");
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), int(ExitStatus::Failed));
    QCOMPARE(firstLine(tool.readAllStandardError()),
             QByteArray("kex-settings: import: standard input is not JSON: unterminated object at offset 2"));
}

void KexSettingsToolTest::exportRoundTrip_data()
{
    // An import file; it fills the store that is exported.
    QTest::addColumn<QByteArray>("flyers");

    QFile samples(NH_SAMPLE_FLYERS);
    QVERIFY(samples.open(QIODevice::ReadOnly));
    QTest::newRow("the samples") << samples.readAll();
    QTest::newRow("no history") << QByteArray("[]");
    // Every column away from its default, in three tables, and a long history.
    QJsonArray many;
    // Chosen by i % 3: the common table, the user's own, and that of another SID. Of the 10,000
    // flyers 3334 go to the first and 3333 to each of the others.
    const char *const tables[] = {nullptr, "user", "S-1-5-21-7-8-9-1001"};
    for (int i = 0; i < 10000; ++i) {
        // The numbers go beyond what add-flyer's options accept: the type can be 0 or -5, and i %
        // 7 - 1 gives an importance from -1 to 5. The import has to take them all the same, or the
        // store would not be filled. The cycles have different lengths, so the values meet in many
        // combinations.
        QJsonObject flyer {{"version", i % 3}, {"type", QJsonArray {101, 102, 103, 0, -5}.at(i % 5)},
                           {"importance", i % 7 - 1}, {"familyId", i}, {"flags", -i},
                           {"upstreamIdentifier", QString("up%1").arg(i)},
                           {"title", QString::fromUtf8("Fl\u00fcgel \U0001F600 %1").arg(i)},
                           {"message", QString("line one\nline \"two\" ILURLShttps://example.com/%1ILURLE").arg(i)},
                           {"closeButtonText", "Close"}, {"actionButtonText", i % 2 ? "Go" : ""},
                           {"actionButtonContext", "ctx"}, {"action", i % 4},
                           {"time", QStringList {"2024-05-06T09:12:00Z", "2024-05-06T11:12:00+02:00",
                                                 "2024-05-06T09:12:00.125", "2024-05-06"}.at(i % 4)},
                           {"userSid", QString("S-1-5-21-%1").arg(i % 11)}};
        if (tables[i % 3] == QLatin1String("user"))
            flyer.insert("user", true);
        else if (tables[i % 3])
            flyer.insert("sid", tables[i % 3]);
        many.append(flyer);
    }
    QTest::newRow("10,000 flyers") << QJsonDocument(many).toJson(QJsonDocument::Compact);
}

// What export writes, import takes back into an empty store as the same
// tables, rows and cells; exported again, it is the same file.
void KexSettingsToolTest::exportRoundTrip()
{
    QFETCH(QByteArray, flyers);
    const QString directory = m_store->directory();
    QFile input(directory + "/flyers.json");
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(flyers);
    input.close();
    QCOMPARE(runTool({"import", input.fileName()}).exitCode, 0);
    // The reference for the round trip, read through the library and not through the tool. It has
    // to be taken before the second store is made below, as sessions opened after that work on the
    // new one.
    const QMap<QByteArray, QVariantList> original = storeContents();

    const Run printed = runTool({"export"});
    QCOMPARE(printed.err, QByteArray());
    QCOMPARE(printed.exitCode, 0);
    const QString file = directory + "/exported.json";
    const Run written = runTool({"export", file});
    QCOMPARE(written.exitCode, 0);
    QVERIFY(written.out.isEmpty());
    QFile exported(file);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    // Export without a file and export to a file must give the same bytes. The printed text can
    // then stand for the file in the last comparison.
    QCOMPARE(exported.readAll(), printed.out);

    // From here on the tool and the sessions work on this empty store, while the exported file
    // still lies in the first one's directory. So m_store has to stay alive until the import has
    // read it.
    TemporaryStore other;
    const Run imported = runTool({"import", file});
    QCOMPARE(imported.err, QByteArray());
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(storeContents(), original);
    // The second store was filled from the export alone. If its own export has the same bytes, the
    // order of the tables and rows and the way the values are written came through as well.
    QCOMPARE(runTool({"export", "-"}).out, printed.out);
}

void KexSettingsToolTest::exportRefusesWhatImportCannotTakeBack_data()
{
    QTest::addColumn<QByteArray>("table");
    // How the test builds the entry: 0 writes a plain value under the name, any other number a
    // table with that many of the flyer's columns, where 14 is the complete row.
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("a table of two columns")
        << QByteArray("NQ_HistoricalUserFlyers.S-1-5-21-9") << 2
        << QByteArray("kex-settings: export: NQ_HistoricalUserFlyers.S-1-5-21-9 does not have the columns of a flyer's "
                      "row; nothing written");
    QTest::newRow("a value")
        << QByteArray("NQ_HistoricalUserFlyers.S-1-5-21-9") << 0
        << QByteArray("kex-settings: export: NQ_HistoricalUserFlyers.S-1-5-21-9 is a value, not a table of flyers; "
                      "nothing written");
    // The table's columns are right and only its name is not: the library writes a table under
    // this SID, but import would refuse the SID. So the check has to look at the SID as well as at
    // the columns.
    QTest::newRow("a SID with leading zeros")
        << QByteArray("NQ_HistoricalUserFlyers.S-1-5-021") << 14
        << QByteArray("kex-settings: export: NQ_HistoricalUserFlyers.S-1-5-021: row 0: import would refuse it: \"sid\" "
                      "needs the canonical form, without leading zeros: S-1-5-21, not 'S-1-5-021'; nothing written");
}

// A history table that import could not take back is named, and no file is
// written, not even an old one replaced.
void KexSettingsToolTest::exportRefusesWhatImportCannotTakeBack()
{
    QFETCH(QByteArray, table);
    QFETCH(int, columns);
    QFETCH(QByteArray, line);
    // A good flyer in the common table. Since standard output must stay empty below, this also
    // shows that export checks all the tables before it prints the first of them.
    QCOMPARE(runTool({"add-flyer", "--title", "kept", "--time", "2024-01-01T00:00:00Z"}).exitCode, 0);
    {
        TestSession admin(1);
        const int32_t one = 1;
        const KEXSettingsCell cell = numberCell(one);
        if (columns == 0) {
            QCOMPARE(KEXSettingsWriteValue(admin.handle(), table.constData(), &cell), int32_t(KEX_OK));
        } else {
            // Takes the first columns of the real row, so the number must not be above 14. For 2,
            // the table gets the types and default cells of a flyer's first two columns and
            // nothing else.
            std::vector<int32_t> types(KexFlyerRows::columnTypes(), KexFlyerRows::columnTypes() + columns);
            KexFlyerRows::Flyer flyer;
            std::vector<KEXSettingsCell> cells;
            KexFlyerRows::appendCells(flyer, cells);
            cells.resize(size_t(columns));
            // This holds bare pointers into types and cells and copies neither, so both have to
            // stay unchanged until the write below is done. The 1 is the number of rows.
            const KEXSettingsTableRows rows {table.constData(), uint32_t(columns), types.data(), 1, cells.data()};
            QCOMPARE(KEXSettingsWriteTableRows(admin.handle(), 1, &rows), int32_t(KEX_OK));
        }
    }
    const QString file = m_store->directory() + "/exported.json";
    QFile old(file);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old");
    old.close();

    // Printing and writing to a file must refuse with the same single line. The second form is the
    // one that could damage the old file, which is read again after the loop.
    for (const QStringList &arguments : {QStringList {"export"}, QStringList {"export", file}}) {
        const Run run = runTool(arguments);
        QCOMPARE(run.exitCode, int(ExitStatus::Failed));
        QCOMPARE(run.err, line + '\n');
        QVERIFY(run.out.isEmpty());
    }
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
}

void KexSettingsToolTest::writeErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("tables"); // how many the store holds afterwards

    // A 0 also tells writeErrors to add no flyer first, so for these rows the store has to stay
    // empty through the whole test.
    QTest::newRow("help") << QStringList {"--help"} << 0;
    QTest::newRow("help of a command") << QStringList {"help", "import"} << 0;
    QTest::newRow("version") << QStringList {"--version"} << 0;
    QTest::newRow("list") << QStringList {"list"} << 1;
    QTest::newRow("show") << QStringList {"show", KexFlyerRows::CommonTable} << 1;
    QTest::newRow("export") << QStringList {"export"} << 1;
    QTest::newRow("policy") << QStringList {"policy", "deny-elevation"} << 1;
    // The change is made; that it was is what cannot be told.
    QTest::newRow("add-flyer") << QStringList {"add-flyer", "--user"} << 2;
}

// Output that cannot be written fails the run, as in GNU tools.
void KexSettingsToolTest::writeErrors()
{
#ifdef Q_OS_LINUX
    QFETCH(QStringList, arguments);
    QFETCH(int, tables);
    // Gives the reading commands something to print, in the common table. add-flyer with --user
    // then adds a second table, which is why its row expects 2.
    if (tables > 0)
        QCOMPARE(runTool({"add-flyer"}).exitCode, 0);
    QProcess tool;
    // On Linux this device can be opened, but every write to it fails as if the disk were full. A
    // short output may fail only when a buffer is written out at the end, so the tool has to check
    // for the error there too.
    tool.setStandardOutputFile("/dev/full");
    tool.start(KEX_SETTINGS_TOOL, arguments);
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.readAllStandardError(), QByteArray("kex-settings: write error: No space left on device\n"));
    QCOMPARE(tool.exitCode(), int(ExitStatus::Failed));
    QCOMPARE(storeContents().size(), tables);
#else
    QSKIP("no /dev/full");
#endif
}

// A change that cannot be printed ends the watch with the write error.
void KexSettingsToolTest::watchEndsOnAWriteError()
{
#ifdef Q_OS_LINUX
    // The table must exist before the watch starts. Otherwise the warning about an absent name
    // would come first and the exact comparison of standard error below would fail.
    QCOMPARE(runTool({"add-flyer"}).exitCode, 0);
    QProcess watcher;
    watcher.setStandardOutputFile("/dev/full");
    watcher.setReadChannel(QProcess::StandardError);
    watcher.start(KEX_SETTINGS_TOOL, {"watch", KexFlyerRows::CommonTable});
    QByteArray err;
    while (!err.contains("watching 1 setting\n")) {
        QVERIFY2(watcher.waitForReadyRead(10000), err.constData());
        err += watcher.readAll();
    }
    // This change is what the watcher has to print, and its standard output cannot take it. It may
    // come only after the loop above has seen that the watch is running.
    QCOMPARE(runTool({"add-flyer"}).exitCode, 0);
    // The watcher is not killed here, unlike in the test of absent names: it has to end by itself,
    // and a watch that ignored the failed write would run into this timeout.
    QVERIFY(watcher.waitForFinished(30000));
    err += watcher.readAll();
    QCOMPARE(err, QByteArray("kex-settings: watching 1 setting\nkex-settings: write error: No space left on device\n"));
    QCOMPARE(watcher.exitCode(), int(ExitStatus::Failed));
#else
    QSKIP("no /dev/full");
#endif
}

void KexSettingsToolTest::invalidBusyTimeoutIsNamed_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("warning");

    // A template: each refused value is put in for %1. The rows copy it first because
    // QByteArray::replace changes the array it is called on.
    const QByteArray warned = "kex-settings: warning: KEX_SETTINGS_BUSY_TIMEOUT_MS='%1' is no number of milliseconds "
                              "from 0 to 600000; using 5000\n";
    QTest::newRow("letters") << QByteArray("abc") << QByteArray(warned).replace("%1", "abc");
    QTest::newRow("negative") << QByteArray("-1") << QByteArray(warned).replace("%1", "-1");
    QTest::newRow("past the largest") << QByteArray("600001") << QByteArray(warned).replace("%1", "600001");
    // Both ends of the range, 600000 and 0, are accepted without a warning, while 600001 and -1
    // just outside are not.
    QTest::newRow("the largest") << QByteArray("600000") << QByteArray();
    QTest::newRow("none") << QByteArray("0") << QByteArray();
}

// A value the store ignores is named once, with the value used instead; the command runs.
void KexSettingsToolTest::invalidBusyTimeoutIsNamed()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, warning);

    // Set in the test's own environment, which the tool started by runTool inherits.
    qputenv("KEX_SETTINGS_BUSY_TIMEOUT_MS", value);
    // A failing QCOMPARE returns from the function at once. The guard removes the variable on that
    // way out too, so that the tests after this one do not find the warning in their standard
    // error.
    const auto restore = qScopeGuard([] { qunsetenv("KEX_SETTINGS_BUSY_TIMEOUT_MS"); });
    const Run run = runTool({"add-flyer"});
    // The exact comparison shows that the warning comes once, although the run may need the
    // setting more than once. For an accepted value it demands that nothing is printed.
    QCOMPARE(run.err, warning);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("NQ_HistoricalFlyers: 1 row added\n"));
    // Help asks nothing of the store, and warns of nothing.
    QCOMPARE(runTool({"help"}).err, QByteArray());
}

// Needs only a QCoreApplication, so the tests run without a display. The moc output is included
// below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(KexSettingsToolTest)
#include "tst_kexsettingstool.moc"
