// The kex-settings tool, run as a separate process on a temporary store and
// checked through the library.

#include "kexflyerrows.h"
#include "storetestsupport.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

#include <memory>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run runTool(const QStringList &arguments)
{
    QProcess tool;
    tool.start(KEX_SETTINGS_TOOL, arguments);
    Run run;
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
            KEXSettingsTableGetValue(table, row, column, type, nullptr, &size);
            QByteArray bytes(int(size), '\0');
            KEXSettingsTableGetValue(table, row, column, type, bytes.data(), &size);
            if (type == KEX_TYPE_INT32)
                cells.append(*reinterpret_cast<const int32_t *>(bytes.constData()));
            else
                cells.append(QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), int(size / 2) - 1));
        }
        rows.append(QVariant(cells));
    }
    KEXSettingsTableDelete(table);
    return rows;
}

QVariantList flyerRow(int type, int importance, const QString &title, const QString &message, const QString &time,
                      const QString &sid)
{
    return {0, type, importance, 100, 0, QString(), title, message, QString(), QString(), QString(), 0, time, sid};
}

} // namespace

class KexSettingsToolTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void help();
    void addFlyerDefaults();
    void addFlyer_data();
    void addFlyer();
    void showAsJson();
    void importFile();
    void importIsAllOrNothing();
    void listAndDelete();
    void policy();
    void errors_data();
    void errors();

private:
    std::unique_ptr<TemporaryStore> m_store;
    QString m_sid;
};

void KexSettingsToolTest::init()
{
    m_store = std::make_unique<TemporaryStore>();
    m_sid = QString::fromStdString(userSid());
    QVERIFY(!m_sid.isEmpty());
}

void KexSettingsToolTest::cleanup()
{
    m_store.reset();
}

void KexSettingsToolTest::help()
{
    const Run run = runTool({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char *command : {"list", "show", "add-flyer", "import", "delete", "watch", "policy", "--user", "--sid"})
        QVERIFY2(run.out.contains(command), command);
}

void KexSettingsToolTest::addFlyerDefaults()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const Run run = runTool({"add-flyer"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray("NQ_HistoricalFlyers: 1 row added\n"));

    const QVariantList rows = readRows(KexFlyerRows::CommonTable);
    QCOMPARE(rows.size(), 1);
    QVariantList row = rows[0].toList();
    QCOMPARE(row.size(), 14);
    const QDateTime time = QDateTime::fromString(row[12].toString(), Qt::ISODate);
    QVERIFY(time.isValid());
    QVERIFY(time >= before && time <= QDateTime::currentDateTime().addSecs(1));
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
    if (table.contains("%1"))
        table = table.arg(m_sid);
    if (sid.isEmpty())
        sid = m_sid;

    const Run run = runTool(QStringList {"add-flyer"} + options);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, (table + ": 1 row added\n").toUtf8());
    QCOMPARE(readRows(table.toUtf8().constData()),
             QVariantList({QVariant(flyerRow(101, 0, "Gr\u00fc\u00dfe", "a <b>body</b>", "2024-01-02T03:04:05Z", sid))}));
}

void KexSettingsToolTest::showAsJson()
{
    QCOMPARE(runTool({"add-flyer", "--type", "102", "--title", "one", "--time", "2024-05-06T07:08:09Z"}).exitCode, 0);
    const Run run = runTool({"show", "NQ_HistoricalFlyers"});
    QCOMPARE(run.exitCode, 0);
    const QJsonObject shown = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(shown.value("name").toString(), QString("NQ_HistoricalFlyers"));
    QCOMPARE(shown.value("kind").toString(), QString("table"));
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
    file.close();

    const Run run = runTool({"import", path});
    QCOMPARE(run.exitCode, 0);
    const QString userTable = "NQ_HistoricalUserFlyers." + m_sid;
    QCOMPARE(run.out, ("NQ_HistoricalFlyers: 2 rows added\n" + userTable + ": 1 row added\n").toUtf8());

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
    QCOMPARE(enumerate(session.handle(), ""), QList<QByteArray>{"NQ_HistoricalUserFlyers.S-1-5-21-9"});
}

void KexSettingsToolTest::listAndDelete()
{
    QCOMPARE(runTool({"add-flyer"}).exitCode, 0);
    QCOMPARE(runTool({"add-flyer", "--user"}).exitCode, 0);
    QCOMPARE(runTool({"add-flyer", "--sid", "S-1-5-21-1"}).exitCode, 0);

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
    QCOMPARE(TestSession(2).result(), int32_t(KEX_ERROR_ELEVATION_DENIED));
    QCOMPARE(runTool({"policy", "deny-elevation", "off"}).exitCode, 0);
    QCOMPARE(TestSession(2).result(), int32_t(KEX_OK));
}

void KexSettingsToolTest::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("deleting what is absent")
        << QStringList {"delete", "Absent"} << 1
        << QByteArray("kex-settings: deleting Absent: error 3: no table or setting of that name\n");
    QTest::newRow("showing what is absent")
        << QStringList {"show", "Absent"} << 1
        << QByteArray("kex-settings: showing Absent: error 3: no table or setting of that name\n");
    QTest::newRow("importing what is no array")
        << QStringList {"import", "%1/object.json"} << 1 << QByteArray("is not a JSON array of flyers");
    QTest::newRow("importing a flyer with a text for a number")
        << QStringList {"import", "%1/wrong.json"} << 1 << QByteArray("flyer 0: \"type\" must be a 32-bit integer");
    QTest::newRow("importing a directory") << QStringList {"import", "%1"} << 1 << QByteArray("is not a regular file");
#ifdef Q_OS_UNIX
    // Opening a FIFO for reading would wait for a writer forever.
    QTest::newRow("importing a FIFO") << QStringList {"import", "%1/fifo"} << 1 << QByteArray("is not a regular file");
#endif
    QTest::newRow("unknown command") << QStringList {"frobnicate"} << 2 << QByteArray("unknown command frobnicate");
    QTest::newRow("no command") << QStringList() << 2 << QByteArray("no command given");
    QTest::newRow("type that is no number") << QStringList {"add-flyer", "--type", "x"} << 2
                                            << QByteArray("--type needs a 32-bit integer");
    QTest::newRow("option without value") << QStringList {"add-flyer", "--title"} << 2
                                          << QByteArray("--title needs a value");
    QTest::newRow("option for another command") << QStringList {"list", "--user"} << 2
                                                << QByteArray("options are for add-flyer only");
    QTest::newRow("too many arguments") << QStringList {"list", "a", "b"} << 2
                                        << QByteArray("list takes at most one prefix");
}

void KexSettingsToolTest::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, message);

    const QString directory = m_store->directory();
    QFile object(directory + "/object.json");
    QVERIFY(object.open(QIODevice::WriteOnly));
    object.write(R"({"type": 101})");
    object.close();
    QFile wrong(directory + "/wrong.json");
    QVERIFY(wrong.open(QIODevice::WriteOnly));
    wrong.write(R"([{"type": "101"}])");
    wrong.close();
#ifdef Q_OS_UNIX
    QCOMPARE(mkfifo(QFile::encodeName(directory + "/fifo").constData(), 0600), 0);
#endif
    for (QString &argument : arguments)
        argument.replace("%1", directory);

    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // Nothing was written.
    TestSession session(0);
    QCOMPARE(enumerate(session.handle(), ""), QList<QByteArray>());
}

QTEST_GUILESS_MAIN(KexSettingsToolTest)
#include "tst_kexsettingstool.moc"
