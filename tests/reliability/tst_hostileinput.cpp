// SPDX-License-Identifier: MIT
// Hostile input from the store, with the expected outcome of each: names
// that look like SQL or patterns, very long names and names beyond Latin-1;
// huge body texts and texts full of markers; rows of the wrong length and
// cells of every wrong type. Through the settings client (bound by the loader
// to the real store library beside this program) and the history list
// builder, on a temporary store; each case on tables of its own.

#include "storewriter.h"

#include "exitstatus.h"
#include "historylist.h"
#include "kexsettings.h"
#include "kexsettingstable.h"
#include "logcapture.h"
#include "settingslibraryloader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QByteArray CommonTable = "NQ_HistoricalFlyers";
const QByteArray UserTable = "NQ_HistoricalUserFlyers.S-1-22-1-4242";
const QString InvalidRow = QStringLiteral("critical: Flyer::Message Invalid data during deserialization from variant list");
const QString UnknownIcon = QStringLiteral(":/status/status-unknown-8.png");

// Receives change notifications.
class Receiver : public QObject
{
    Q_OBJECT
public:
    QStringList names;
public Q_SLOTS:
    void onChanged(const QString &name) { names.append(name); }
};

struct Entry
{
    QDateTime time;
    QString id;
    QString value;
    QString icon;
    QString subItem;
    QString url;
    QString linkText;
};

Entry entryOf(const QVariant &value)
{
    const QVariantList parts = value.toList();
    const QVariantHash main = parts.value(1).toHash();
    Entry entry{parts.value(0).toDateTime(),
                main.value(QStringLiteral("id")).toString(),
                main.value(QStringLiteral("value")).toString(),
                main.value(QStringLiteral("icon")).toString(),
                main.value(QStringLiteral("subitems")).toList().value(0).toHash().value(QStringLiteral("column2")).toString(),
                {},
                {}};
    for (int i = 2; i < parts.size(); ++i) {
        const QVariantHash link = parts.at(i).toHash().value(QStringLiteral("infolink")).toHash();
        if (link.contains(QStringLiteral("linkURL"))) {
            entry.url = link.value(QStringLiteral("linkURL")).toString();
            entry.linkText = link.value(QStringLiteral("localizedInfoLinkText")).toString();
        }
    }
    return entry;
}

QList<int> columnsOf(int type)
{
    QList<int> types;
    for (int i = 0; i < 14; ++i)
        types.append(type);
    return types;
}

QString repeated(const QString &text, int times)
{
    QString result;
    result.reserve(text.size() * times);
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

// Runs a program with the store named; its exit code, standard output and error.
int run(const QString &program, const QStringList &arguments, const QString &store, QByteArray *out = nullptr,
        QByteArray *err = nullptr)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), store);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QByteArray fileHash(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

const QString Tool = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Host = QStringLiteral(NH_DREL_HOST);
const QStringList ShowHistory{QStringLiteral("--set"), QStringLiteral("@NotificationsHistory:visible=true"),
                              QStringLiteral("--print"), QStringLiteral("@NotificationsHistory:flyers")};

// Switches the store that new sessions of this process open.
class StoreSwitch
{
public:
    explicit StoreSwitch(const QString &path)
        : m_previous(qgetenv("KEX_SETTINGS_STORE"))
    {
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(path));
    }
    ~StoreSwitch() { qputenv("KEX_SETTINGS_STORE", m_previous); }

private:
    QByteArray m_previous;
};

} // namespace

class TestHostileInput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    StoreWriter m_writer;
    std::unique_ptr<KEXSettings> m_client;

    // The history of the two tables (common, then the per-user one).
    QList<Entry> history(LogCapture &log, int &criticalLines)
    {
        QVariantList flyers;
        readFlyersHistory(*m_client, QString::fromLatin1(UserTable), flyers);
        QList<Entry> entries;
        for (const QVariant &flyer : flyers)
            entries.append(entryOf(flyer));
        criticalLines = log.lines(QtCriticalMsg).size();
        return entries;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        qputenv("KEX_SETTINGS_STORE", QFile::encodeName(m_dir.filePath(QStringLiteral("settings.db"))));
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        QVERIFY(loadSettingsLibrary());
        const QString error = m_writer.open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_client = std::make_unique<KEXSettings>(KEXSettings::AdminSettings, 1u);
        QCOMPARE(m_client->lastError(), 0);
    }

    void cleanup()
    {
        QStringList names;
        QCOMPARE(m_client->enumerateSettings(QString(), names), 0);
        for (const QString &name : names)
            QCOMPARE(m_client->deleteSetting(name), 0);
    }

    void cleanupTestCase() { m_client.reset(); }

    // Names are bytes, bound as parameters and compared byte for byte: each
    // opens, lists, reports and deletes exactly its own table, and a prefix
    // with "%" or "_" matches only names that begin with those characters.
    void hostileNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("single quote") << QByteArray("it's");
        QTest::newRow("double quotes") << QByteArray("say \"hi\"");
        QTest::newRow("statement after a semicolon") << QByteArray("x'); DROP TABLE settings; --");
        QTest::newRow("semicolons") << QByteArray(";;;");
        QTest::newRow("percent") << QByteArray("a%");
        QTest::newRow("underscore") << QByteArray("a_");
        QTest::newRow("percent and underscore only") << QByteArray("%_");
        QTest::newRow("64 KiB") << QByteArray(64 * 1024, 'n');
        QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9");
        QTest::newRow("UTF-8 bytes beyond Latin-1") << QByteArray("\xe6\x97\xa5\xe6\x9c\xac");
        QTest::newRow("bytes that are no UTF-8") << QByteArray("\xff\xfe\x80");
        QTest::newRow("control bytes") << QByteArray("\x01\x1f\x7f");
    }
    void hostileNames()
    {
        QFETCH(QByteArray, name);
        const QByteArray decoys[] = {"a", "ab", "abc", "settings", name + "x"};
        for (const QByteArray &decoy : decoys)
            QCOMPARE(m_writer.create(decoy, {flyerRow("decoy", QString(), "2024-01-01T00:00:00")}), 0);
        QCOMPARE(m_writer.create(name, {flyerRow("mine", QString(), "2024-01-01T00:00:00")}), 0);
        const QString text = QString::fromLatin1(name);

        std::unique_ptr<KEXSettingsTable> table;
        QCOMPARE(m_client->getTable(text, table), 0);
        QVariant rows;
        QCOMPARE(table->toVariant(rows), 0);
        QCOMPARE(rows.toList().size(), 1);
        QCOMPARE(rows.toList().first().toList().value(6).toString(), QStringLiteral("mine"));

        QStringList listed;
        QCOMPARE(m_client->enumerateSettings(text, listed), 0);
        QCOMPARE(listed, (QStringList{text, text + QLatin1Char('x')}));

        Receiver receiver;
        QCOMPARE(m_client->registerObserver(text, &receiver, "1onChanged(QString)"), 0);
        QCOMPARE(m_writer.append(name, {flyerRow("more", QString(), "2024-01-02T00:00:00")}, 14), 0);
        QTRY_COMPARE(receiver.names.value(0), text);
        QCOMPARE(m_client->unregisterObserver(text), 0);

        QCOMPARE(m_client->deleteSetting(text), 0);
        QCOMPARE(m_client->getTable(text, table), 3);
        QStringList left;
        QCOMPARE(m_client->enumerateSettings(QString(), left), 0);
        QCOMPARE(left.size(), 5);
        for (const QByteArray &decoy : decoys)
            QVERIFY(left.contains(QString::fromLatin1(decoy)));
    }

    // A name with a character beyond Latin-1 names no setting, though "?" in
    // its place would name an existing one.
    void namesBeyondLatin1()
    {
        QCOMPARE(m_writer.create("T?", {flyerRow("decoy", QString(), "2024-01-01T00:00:00")}), 0);
        std::unique_ptr<KEXSettingsTable> table;
        const QString name = QStringLiteral("T\u0100");
        QCOMPARE(m_client->getTable(name, table), 3);
        QVERIFY(!table);
        QCOMPARE(m_client->deleteSetting(name), 3);
        QCOMPARE(m_client->getTable(QStringLiteral("T?"), table), 0);
    }

    // Body texts: the first pair of each marker counts, however many follow
    // and however long the text; a start marker without an end gives no value.
    void bodies_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("linkText");
        QTest::addColumn<QString>("subItem");

        const QString tail = QStringLiteral("ILURLShttps://example.com/endILURLE ILLTTSMoreILLTTE SI2CSlastSI2CE");
        QTest::newRow("10 MB, markers at the end")
            << QString(10 * 1024 * 1024, QLatin1Char('x')) + tail << "https://example.com/end" << "More" << "last";
        QTest::newRow("10 MB of UTF-16 beyond Latin-1, markers at the start")
            << tail + QString(5 * 1024 * 1024, QChar(0x65e5)) << "https://example.com/end" << "More" << "last";
        QTest::newRow("5000 link pairs")
            << repeated(QStringLiteral("ILURLShttps://a.example/ILURLE ILLTTStILLTTE SI2CSsSI2CE "), 5000)
            << "https://a.example/" << "t" << "s";
        // The first end marker stands before the start: the value runs to the end of the text.
        const QString ends = repeated(QStringLiteral("ILURLE"), 3000);
        QTest::newRow("3000 end markers before the start")
            << ends + QStringLiteral("ILURLSrest") << "rest" << "" << "";
        QTest::newRow("3000 start markers, no end")
            << repeated(QStringLiteral("ILURLS SI2CS ILLTTS "), 3000) << "" << "" << "";
        QTest::newRow("markers split by a NUL") << QStringLiteral("ILURLSa\0bILURLE ILL\0TTSnoILLTTE") << QStringLiteral("a\0b") << "" << "";
    }
    void bodies()
    {
        QFETCH(QString, message);
        QFETCH(QString, url);
        QFETCH(QString, linkText);
        QFETCH(QString, subItem);
        QCOMPARE(m_writer.create(CommonTable, {flyerRow("body", message, "2024-01-01T00:00:00")}), 0);
        LogCapture log;
        int critical = 0;
        const QList<Entry> entries = history(log, critical);
        QCOMPARE(critical, 0);
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries.first().value, QStringLiteral("body"));
        QCOMPARE(entries.first().url, url);
        QCOMPARE(entries.first().linkText, linkText);
        QCOMPARE(entries.first().subItem, subItem);
    }

    // Rows of the wrong length are still entries, each with a critical line
    // and the defaults: no title, the unknown icon, the time of the rebuild.
    void rowLengths_data()
    {
        QTest::addColumn<int>("columns");
        QTest::newRow("0 cells") << 0;
        QTest::newRow("13 cells") << 13;
        QTest::newRow("15 cells") << 15;
        QTest::newRow("1000 cells") << 1000;
    }
    void rowLengths()
    {
        QFETCH(int, columns);
        QList<StoreWriter::Cell> row;
        for (int i = 0; i < columns; ++i)
            row.append(i % 2 ? StoreWriter::text(QStringLiteral("101")) : StoreWriter::number(101));
        QVector<int32_t> types;
        for (const StoreWriter::Cell &cell : row)
            types.append(cell.type);
        QCOMPARE(m_writer.create(CommonTable, {row, row}, types), 0);
        QCOMPARE(m_writer.create(UserTable, {flyerRow("good", QString(), "2020-01-01T00:00:00")}), 0);

        const QDateTime before = QDateTime::currentDateTime();
        LogCapture log;
        int critical = 0;
        const QList<Entry> entries = history(log, critical);
        QCOMPARE(critical, 2);
        QCOMPARE(log.lines(QtCriticalMsg), (QStringList{InvalidRow.mid(10), InvalidRow.mid(10)}));
        QCOMPARE(entries.size(), 3);
        QCOMPARE(entries.at(0).id, QStringLiteral("user:0"));
        // Each row reads the clock when it is decoded: their order is the clock's.
        QCOMPARE(QSet<QString>({entries.at(1).id, entries.at(2).id}),
                 QSet<QString>({QStringLiteral("common:0"), QStringLiteral("common:1")}));
        for (int i = 1; i < 3; ++i) {
            QCOMPARE(entries.at(i).value, QString());
            QCOMPARE(entries.at(i).icon, UnknownIcon);
            QVERIFY(entries.at(i).time >= before.addSecs(-1));
        }
    }

    // Cells of every wrong type: numbers convert from texts that spell them
    // (else 0), texts from numbers and bytes, a time only from ISO text; a
    // column of a type the client cannot read fails the whole list, which
    // then takes nothing from either table.
    void wrongCellTypes_data()
    {
        QTest::addColumn<QList<int>>("types"); // of the 14 columns
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("value");  // the entry's title
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("validTime");

        const QList<int> text = columnsOf(KEX_TYPE_TEXT);
        QTest::newRow("all text") << text << true << "101" << ":/status/status-ok-8.png" << true;
        QTest::newRow("all signed numbers") << columnsOf(KEX_TYPE_INT32) << true << "101" << ":/status/status-ok-8.png" << false;
        QTest::newRow("all unsigned numbers") << columnsOf(KEX_TYPE_UINT32) << true << "101" << ":/status/status-ok-8.png" << false;
        QTest::newRow("all binary") << columnsOf(KEX_TYPE_BINARY) << true << "101" << ":/status/status-ok-8.png" << false;
        QList<int> wide = text;
        wide[1] = KEX_TYPE_INT64;
        QTest::newRow("a 64-bit column") << wide << false << "" << "" << false;
        QList<int> real = text;
        real[13] = KEX_TYPE_DOUBLE;
        QTest::newRow("a double column") << real << false << "" << "" << false;
    }
    void wrongCellTypes()
    {
        QFETCH(QList<int>, types);
        QFETCH(bool, read);
        QFETCH(QString, value);
        QFETCH(QString, icon);
        QFETCH(bool, validTime);

        // Every cell spells 101 in its type; the importance column 2, the time column an ISO time.
        QList<StoreWriter::Cell> row;
        for (int column = 0; column < types.size(); ++column) {
            const int number = column == 2 ? 2 : 101;
            const QString spelled = column == 12 ? QStringLiteral("2024-01-01T00:00:00") : QString::number(number);
            switch (types.at(column)) {
            case KEX_TYPE_INT32:
            case KEX_TYPE_UINT32:
                row.append(StoreWriter::number(number, types.at(column)));
                break;
            case KEX_TYPE_INT64:
                row.append(StoreWriter::wide(number));
                break;
            case KEX_TYPE_DOUBLE: {
                const double real = number;
                row.append({KEX_TYPE_DOUBLE, QByteArray(reinterpret_cast<const char *>(&real), 8)});
                break;
            }
            case KEX_TYPE_BINARY:
                row.append(StoreWriter::binary(spelled.toUtf8()));
                break;
            default:
                row.append(StoreWriter::text(spelled));
            }
        }
        QCOMPARE(m_writer.create(CommonTable, {row}), 0);
        QCOMPARE(m_writer.create(UserTable, {flyerRow("good", QString(), "2020-01-01T00:00:00")}), 0);

        LogCapture log;
        int critical = 0;
        const QList<Entry> entries = history(log, critical);
        if (!read) {
            QCOMPARE(entries.size(), 0);
            QCOMPARE(log.lines(QtCriticalMsg),
                     QStringList{QStringLiteral("\"NotificationsHistoryPlugin: \" Failed to get content for table  \"NQ_HistoricalFlyers\" , "
                                                "error:  the value type is not the type of that column or value")});
            return;
        }
        QCOMPARE(critical, 0);
        QCOMPARE(entries.size(), 2);
        const Entry &entry = validTime ? entries.at(1) : entries.at(0);
        QCOMPARE(entry.id, QStringLiteral("common:0"));
        QCOMPARE(entry.value, value);
        QCOMPARE(entry.icon, icon);
        QCOMPARE(entry.time.isValid(), validTime);
    }

    // A store file that is damaged or not ours: the host's plugin cannot open
    // its read client, says so, and publishes nothing; the file stays as it was.
    void damagedStoreFile_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::newRow("truncated to half") << QByteArray("half");
        QTest::newRow("truncated inside the header") << QByteArray("header");
        QTest::newRow("not SQLite") << QByteArray("text");
        QTest::newRow("random bytes") << QByteArray("random");
        QTest::newRow("another program's SQLite database") << QByteArray("foreign");
    }
    void damagedStoreFile()
    {
        QFETCH(QByteArray, damage);
        const QString path = m_dir.filePath(QStringLiteral("damaged-%1.db").arg(QString::fromLatin1(damage)));
        QCOMPARE(run(Tool, {"add-flyer", "--title", "one", "--time", "2024-01-01T00:00:00"}, path), 0);
        for (const QString &journal : {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-notify")})
            QFile::remove(path + journal);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage == "half") {
            QVERIFY(file.resize(file.size() / 2));
        } else if (damage == "header") {
            QVERIFY(file.resize(50));
        } else if (damage == "text") {
            QVERIFY(file.resize(0));
            file.write("These are the notes of another program, not a database.\n");
        } else if (damage == "random") {
            QVERIFY(file.resize(0));
            QByteArray bytes(8192, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 2654435761u) >> 13);
            file.write(bytes);
        } else {
            file.close();
            QVERIFY(file.remove());
            QProcess sqlite;
            sqlite.start(QStringLiteral("sqlite3"), {path, QStringLiteral("CREATE TABLE notes(text); INSERT INTO notes VALUES('x');")});
            if (!sqlite.waitForFinished(10000) || sqlite.exitCode() != 0)
                QSKIP("the sqlite3 program is needed to write another program's database");
        }
        file.close();
        const QByteArray before = fileHash(path);

        QByteArray out;
        QByteArray err;
        QCOMPARE(run(Host, ShowHistory, path, &out, &err), int(ExitStatus::InitializeFailed));
        QCOMPARE(out.trimmed(), QByteArray("{\"@NotificationsHistory:flyers\":null}"));
        QVERIFY2(err.contains("KEXSettings failed to initialize, error code  1000000"), err.constData());
        QVERIFY2(err.contains("Failed to load KEX settings client"), err.constData());
        QCOMPARE(fileHash(path), before);
    }

    // Another process holds the store (sqlite3, through the program of that
    // name). Writing there: the history still reads (readers are not blocked),
    // a deletion waits for the busy timeout and fails with a code, and works
    // once the writer is done. Holding it exclusively: a session and its
    // notifications open at once all the same; a read waits for the busy
    // timeout and fails with a text that says why; once the lock is gone the
    // same client reads, and its observer hears of it. Nothing hangs, nothing
    // changes.
    void lockedStore_data()
    {
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("another process writing") << false;
        QTest::newRow("another process holding it exclusively") << true;
    }
    void lockedStore()
    {
        QFETCH(bool, exclusive);
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QSKIP("the sqlite3 program is needed to hold the store locked");
        const QString path = m_dir.filePath(QStringLiteral("locked-%1.db").arg(exclusive));
        QCOMPARE(run(Tool, {"add-flyer", "--title", "one", "--time", "2024-01-01T00:00:00"}, path), 0);
        StoreSwitch store(path);
        // Waits of milliseconds, not of the default 5 s.
        qputenv("KEX_SETTINGS_BUSY_TIMEOUT_MS", "100");
        const auto restoreTimeout = qScopeGuard([] { qunsetenv("KEX_SETTINGS_BUSY_TIMEOUT_MS"); });
        std::unique_ptr<KEXSettings> earlier;
        if (!exclusive) {
            earlier = std::make_unique<KEXSettings>(KEXSettings::AdminSettings, 1u);
            QCOMPARE(earlier->lastError(), 0);
        }

        QProcess locker;
        locker.start(QStringLiteral("sqlite3"), {path});
        QVERIFY(locker.waitForStarted());
        locker.write(exclusive ? "PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT count(*) FROM settings;\nSELECT 'locked';\n"
                               : "BEGIN IMMEDIATE;\nSELECT 'locked';\n");
        QByteArray said;
        while (!said.contains("locked") && locker.waitForReadyRead(10000))
            said += locker.readAll();
        QVERIFY2(said.contains("locked"), said.constData());

        const QString common = QString::fromLatin1(CommonTable);
        std::unique_ptr<KEXSettingsTable> table;
        Receiver receiver;
        if (exclusive) {
            LogCapture log;
            earlier = std::make_unique<KEXSettings>(KEXSettings::UserSettings, 1u);
            QCOMPARE(earlier->lastError(), 0);
            QCOMPARE(log.lines(), QStringList());
            QCOMPARE(earlier->registerObserver(common, &receiver, "1onChanged(QString)"), 0);
            QCOMPARE(earlier->getTable(common, table), 1000000);
            QCOMPARE(QByteArray(earlier->lastErrorDescription()),
                     "the settings store " + QFile::encodeName(path) + " is locked by another process (database is locked)");
        } else {
            QCOMPARE(earlier->getTable(common, table), 0);
            QCOMPARE(earlier->deleteSetting(common), 1000000);
        }

        locker.closeWriteChannel();
        QVERIFY(locker.waitForFinished(10000));
        if (exclusive) {
            // The watcher started without knowing the latest change: it reports the name once.
            QTRY_COMPARE(receiver.names, QStringList{common});
            QCOMPARE(earlier->getTable(common, table), 0);
        }
        KEXSettings later(KEXSettings::AdminSettings, 1u);
        QCOMPARE(later.lastError(), 0);
        QCOMPARE(later.getTable(common, table), 0);
        QVariant rows;
        QCOMPARE(table->toVariant(rows), 0);
        QCOMPARE(rows.toList().size(), 1);
        QCOMPARE(later.deleteSetting(common), 0);
    }

    // The host started while another process holds the store exclusively
    // initialises at once: the read fails as busy, logged with the cause, and
    // the history appears once the lock is released, without a restart.
    void hostStartedDuringExclusiveLock()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QSKIP("the sqlite3 program is needed to hold the store locked");
        const QString path = m_dir.filePath(QStringLiteral("locked-at-start.db"));
        QCOMPARE(run(Tool, {"add-flyer", "--title", "kept", "--time", "2024-01-01T00:00:00"}, path), 0);
        QProcess locker;
        locker.start(QStringLiteral("sqlite3"), {path});
        QVERIFY(locker.waitForStarted());
        locker.write("PRAGMA locking_mode=EXCLUSIVE;\nBEGIN EXCLUSIVE;\nSELECT count(*) FROM settings;\nSELECT 'locked';\n");
        QByteArray said;
        while (!said.contains("locked") && locker.waitForReadyRead(10000))
            said += locker.readAll();
        QVERIFY2(said.contains("locked"), said.constData());

        QProcess host;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), path);
        environment.insert(QStringLiteral("KEX_SETTINGS_BUSY_TIMEOUT_MS"), QStringLiteral("100"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        host.setProcessEnvironment(environment);
        host.start(Host, ShowHistory + QStringList{QStringLiteral("--watch")});
        QVERIFY(host.waitForStarted());
        const auto stop = qScopeGuard([&host] {
            host.kill();
            host.waitForFinished();
        });
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += host.readAllStandardOutput()).contains('\n'), 20000);
        QCOMPARE(out.left(out.indexOf('\n')), QByteArray("{\"@NotificationsHistory:flyers\":[]}"));
        const QByteArray err = host.readAllStandardError();
        QVERIFY2(err.contains(QFile::encodeName(path) + " is locked by another process"), err.constData());

        locker.closeWriteChannel();
        QVERIFY(locker.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT((out += host.readAllStandardOutput()).contains("\"value\":\"kept\""), 20000);
        QCOMPARE(host.state(), QProcess::Running);
    }

    // A store on a read-only file system: read as before (the host shows the
    // history), changed by no session, and no elevated session is given.
    void readOnlyFileSystem()
    {
        const QString mountPoint = m_dir.filePath(QStringLiteral("read-only"));
        QVERIFY(QDir().mkpath(mountPoint));
        if (QProcess::execute(QStringLiteral("mount"), {"-t", "tmpfs", "-o", "size=4m", "tmpfs", mountPoint}) != 0)
            QSKIP("mounting a file system needs root (CAP_SYS_ADMIN): not possible here");
        const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });
        const QString path = mountPoint + QStringLiteral("/settings.db");
        QCOMPARE(run(Tool, {"add-flyer", "--title", "kept", "--time", "2024-01-01T00:00:00"}, path), 0);
        QCOMPARE(QProcess::execute(QStringLiteral("mount"), {"-o", "remount,ro", mountPoint}), 0);
        const QByteArray before = fileHash(path);

        QByteArray out;
        QCOMPARE(run(Host, ShowHistory, path, &out), 0);
        QVERIFY2(out.contains("\"value\":\"kept\""), out.constData());

        StoreSwitch store(path);
        KEXSettings admin(KEXSettings::AdminSettings, 1u);
        QCOMPARE(admin.lastError(), 0);
        QCOMPARE(admin.deleteSetting(QString::fromLatin1(CommonTable)), 4);
        LogCapture log;
        KEXSettings elevated(KEXSettings::ElevatedAdminSettings, 1u);
        QCOMPARE(elevated.lastError(), 8);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY(log.lines().first().startsWith(QLatin1String("critical: KEXSettings failed to initialize, error code  8 , text:  elevation denied")));
        QCOMPARE(fileHash(path), before);
    }
};

QTEST_GUILESS_MAIN(TestHostileInput)
#include "tst_hostileinput.moc"
