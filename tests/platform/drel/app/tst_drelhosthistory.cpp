// SPDX-License-Identifier: MIT
#include "flyerrow.h"
#include "kexsettingswriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString DrelHost = QStringLiteral(NH_DREL_HOST);
const QString KexSettings = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Flyers = QStringLiteral("@NotificationsHistory:flyers");

// The titles of a printed list's entries, in its order.
QStringList titlesOf(const QByteArray &line)
{
    QStringList titles;
    const QJsonValue list = QJsonDocument::fromJson(line.trimmed()).object().value(Flyers);
    for (const QJsonValue &entry : list.toArray())
        titles.append(entry.toArray().at(1).toObject().value(QStringLiteral("value")).toString());
    return titles;
}

// The program's output with each line ending in a line feed: on Windows its
// standard streams are in text mode and end lines with CR LF.
QByteArray lines(QByteArray text)
{
#ifdef Q_OS_WIN
    text.replace("\r\n", "\n");
#endif
    return text;
}

} // namespace

// drel-host with the history plugin it finds beside itself, the store library
// in the programs' directory and kex-settings as other processes, on a
// temporary store: the whole system as a user runs it.
class TestDrelHostHistory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir; // one store per test
    QProcessEnvironment m_environment;

    struct Result
    {
        int exitCode = -1; // -1 when it did not finish
        QByteArray out;
        QByteArray err;
    };
    static Result run(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.closeWriteChannel();
        Result result;
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return result;
        result.exitCode = process.exitCode();
        result.out = lines(process.readAllStandardOutput());
        result.err = lines(process.readAllStandardError());
        return result;
    }
    Result runHost(const QStringList &arguments, const QProcessEnvironment &environment) const
    {
        return run(DrelHost, arguments, environment);
    }
    Result runHost(const QStringList &arguments) const { return runHost(arguments, m_environment); }

    // Runs kex-settings on the test's store; its standard output, or a null array on failure.
    QByteArray kexSettings(const QStringList &arguments) const
    {
        const Result result = run(KexSettings, arguments, m_environment);
        if (result.exitCode != 0) {
            qWarning() << "kex-settings" << arguments << "failed:" << result.err;
            return QByteArray();
        }
        return result.out.isNull() ? QByteArray("") : result.out;
    }

    bool addFlyer(const QString &title, const QString &time, bool user = false) const
    {
        QStringList arguments { "add-flyer", "--title", title, "--time", time };
        if (user)
            arguments.append(QStringLiteral("--user"));
        return !kexSettings(arguments).isNull();
    }

    // Gives row of the common table another time, in place, as another process would.
    bool setCommonTime(uint32_t row, const QString &time) const
    {
        qputenv("KEX_SETTINGS_STORE", m_environment.value(QStringLiteral("KEX_SETTINGS_STORE")).toUtf8());
        const KEXSettingsInitRecord init { sizeof(KEXSettingsInitRecord), 0 };
        KEXHandle session = 0;
        if (KEXSettingsInitializeAdminSettings(&init, &session) != KEX_OK)
            return false;
        const std::u16string text = time.toStdU16String();
        const KEXSettingsCell cell { KEX_TYPE_TEXT, uint32_t(text.size() * sizeof(char16_t)), text.data() };
        const bool set = KEXSettingsTableSetValue(session, "NQ_HistoricalFlyers", row, FlyerRow::Timestamp, &cell) == KEX_OK;
        KEXSettingsUninitialize(session);
        return set;
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), m_dir->filePath(QStringLiteral("store.db")));
        QVERIFY(addFlyer("first", "2024-05-06T09:00:00"));
        QVERIFY(addFlyer("mine", "2024-05-06T10:00:00", true));
    }
    void cleanup() { m_dir.reset(); }

    // Shown, the dialog gets both tables in time order; a flyer that another
    // process adds is republished at once; a stop ends the program cleanly.
    void publishesTheStoreAndItsChanges()
    {
        QProcess host;
        host.setProcessEnvironment(m_environment);
        host.start(DrelHost, { "--set", "@NotificationsHistory:visible=true", "--watch", "--print", Flyers });
        host.closeWriteChannel();
        QStringList titles;
        const auto nextList = [&host, &titles]() {
            while (!host.canReadLine()) {
                if (!host.waitForReadyRead(10000))
                    return false;
            }
            titles = titlesOf(host.readLine());
            return true;
        };
        QVERIFY2(nextList(), "no line from drel-host --watch");
        QCOMPARE(titles, (QStringList { "first", "mine" }));

        QVERIFY(addFlyer("second", "2024-05-06T09:30:00"));
        // A line is printed only when the list changed; wait for the one with the new entry.
        while (titles.size() < 3)
            QVERIFY2(nextList(), "the added flyer was not republished");
        QCOMPARE(titles, (QStringList { "first", "second", "mine" }));

        host.terminate();
        QVERIFY(host.waitForFinished(10000));
        QCOMPARE(host.exitStatus(), QProcess::NormalExit);
        QCOMPARE(host.exitCode(), 0);
    }

    // Every time is printed with its offset from UTC, milliseconds only when it
    // has some, and the list is in the order of the instants. A local time that
    // the zone skips is the instant after the change that a clock jumping over
    // the gap shows.
    void printsTimesWithTheirOffset_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("printed");
        QTest::newRow("local, winter") << "2024-01-15T10:00:00" << "2024-01-15T10:00:00+01:00";
        QTest::newRow("local, summer") << "2024-07-15T10:00:00" << "2024-07-15T10:00:00+02:00";
        QTest::newRow("local with milliseconds") << "2024-01-15T10:00:00.250" << "2024-01-15T10:00:00.250+01:00";
        QTest::newRow("UTC") << "2024-01-15T10:00:00Z" << "2024-01-15T10:00:00Z";
        QTest::newRow("an offset") << "2024-01-15T10:00:00.5-05:00" << "2024-01-15T10:00:00.500-05:00";
        QTest::newRow("offset zero") << "2024-01-15T10:00:00+00:00" << "2024-01-15T10:00:00Z";
        QTest::newRow("local, in the spring gap") << "2024-03-31T02:30:00" << "2024-03-31T03:30:00+02:00";
        QTest::newRow("local, the gap's start") << "2024-03-31T02:00:00" << "2024-03-31T03:00:00+02:00";
    }
    void printsTimesWithTheirOffset()
    {
#ifdef Q_OS_WIN
        QSKIP("local time follows the system's zone, not TZ");
#endif
        QFETCH(QString, stored);
        QFETCH(QString, printed);
        QVERIFY(addFlyer("timed", stored));
        QProcessEnvironment environment = m_environment;
        // Central European time by its rule, without the zone database.
        environment.insert(QStringLiteral("TZ"), QStringLiteral("CET-1CEST,M3.5.0,M10.5.0/3"));
        const Result result = runHost({ "--set", "@NotificationsHistory:visible=true", "--print", Flyers }, environment);
        QCOMPARE(result.exitCode, 0);
        const QJsonArray list = QJsonDocument::fromJson(result.out).object().value(Flyers).toArray();
        QString time;
        QDateTime previous;
        for (const QJsonValue &entry : list) {
            const QString text = entry.toArray().at(0).toString();
            if (entry.toArray().at(1).toObject().value(QStringLiteral("value")).toString() == QLatin1String("timed"))
                time = text;
            const QDateTime instant = QDateTime::fromString(text, Qt::ISODateWithMs);
            QVERIFY2(instant.isValid(), qPrintable(text));
            QVERIFY2(!previous.isValid() || previous <= instant, qPrintable(text + " after " + previous.toString(Qt::ISODate)));
            previous = instant;
        }
        QCOMPARE(time, printed);
    }

    // The host's change test tells offsets apart: the same instant at another
    // offset is republished, and printed as the store now holds it.
    void watchShowsAnotherOffsetOfTheSameInstant()
    {
        const QString zulu = QStringLiteral("2024-05-06T09:12:00Z");
        const QString shifted = QStringLiteral("2024-05-06T11:12:00+02:00");
        QVERIFY(setCommonTime(0, zulu));
        QProcess host;
        host.setProcessEnvironment(m_environment);
        host.start(DrelHost, { "--quiet", "--set", "@NotificationsHistory:visible=true", "--watch", "--print", Flyers });
        host.closeWriteChannel();
        const auto nextTime = [&host]() {
            while (!host.canReadLine()) {
                if (!host.waitForReadyRead(10000))
                    return QString();
            }
            const QJsonValue list = QJsonDocument::fromJson(host.readLine().trimmed()).object().value(Flyers);
            return list.toArray().at(0).toArray().at(0).toString();
        };
        QCOMPARE(nextTime(), zulu);
        QVERIFY(setCommonTime(0, shifted));
        QCOMPARE(nextTime(), shifted);
        host.terminate();
        QVERIFY(host.waitForFinished(10000));
        QCOMPARE(host.exitCode(), 0);
    }

    // The host's own variables are there when the plugin reads them in Initialize.
    void hostVariablesAreSetBeforeInitialize()
    {
        const Result result = runHost({ "--set", "@DREL\\MetaData:operatorId=42", "--print", "@DREL\\MetaData:operatorId" });
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.contains("\nOperator ID is:  42\n"), result.err.constData());
        QCOMPARE(result.out, QByteArray("{\"@DREL\\\\MetaData:operatorId\":42}\n"));
    }

    // The list printed while the dialog is hidden is null, with one line on
    // how to show it; --quiet leaves only that line, unless Qt's rules say otherwise.
    void printingTheHiddenList_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("rules");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err"); // all of it; null: it holds the debug lines
        const QByteArray note = "drel-host: note: @NotificationsHistory:flyers is published only while the dialog is "
                                "shown; add --set '@NotificationsHistory:visible=true' to show it\n";
        const QByteArray null = "{\"@NotificationsHistory:flyers\":null}\n";
        QTest::newRow("hidden") << QStringList { "--quiet" } << QString() << null << note;
        QTest::newRow("hidden, watched") << QStringList { "--quiet", "--watch" } << QString() << null << note;
        QTest::newRow("shown") << QStringList { "--quiet", "--set", "@NotificationsHistory:visible=true" } << QString()
                               << QByteArray() << QByteArray("");
        QTest::newRow("not quiet") << QStringList() << QString() << null << QByteArray();
        QTest::newRow("quiet, debug lines by Qt's rules") << QStringList { "--quiet" } << "*.debug=true" << null << QByteArray();
    }
    void printingTheHiddenList()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, rules);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QProcessEnvironment environment = m_environment;
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!rules.isEmpty())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
        QProcess host;
        host.setProcessEnvironment(environment);
        host.start(DrelHost, options + QStringList { "--print", Flyers });
        host.closeWriteChannel();
        QByteArray printed;
        while (!printed.endsWith('\n') && host.waitForReadyRead(10000))
            printed += lines(host.readAllStandardOutput());
        if (options.contains("--watch"))
            host.terminate();
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 0);
        if (out.isNull())
            QCOMPARE(titlesOf(printed), (QStringList { "first", "mine" }));
        else
            QCOMPARE(printed, out);
        const QByteArray logged = lines(host.readAllStandardError());
        if (err.isNull()) {
            QVERIFY(logged.contains("BasePlugin::Initialize started\n"));
            QCOMPARE(logged.count("drel-host: note:"), options.contains("--set") ? 0 : 1);
        } else {
            QCOMPARE(logged, err);
        }
    }

    // --clear: the plugin's clear answered with Yes; status 0 once the history
    // is gone, else 1 with the reason and the store as it was.
    void clearsFromTheShell_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("denied");
        QTest::addColumn<bool>("empty"); // a store without history
        QTest::newRow("cleared") << QStringList() << false << false;
        QTest::newRow("cleared, quiet") << QStringList { "--quiet" } << false << false;
        QTest::newRow("nothing to clear") << QStringList() << false << true;
        QTest::newRow("elevation refused") << QStringList() << true << false;
        QTest::newRow("elevation refused, quiet") << QStringList { "--quiet" } << true << false;
    }
    void clearsFromTheShell()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, denied);
        QFETCH(bool, empty);
        if (empty)
            QVERIFY(!kexSettings({ "delete", "NQ_HistoricalFlyers" }).isNull());
        const QByteArray before = kexSettings({ "list", "NQ_Historical" });
        QProcessEnvironment environment = m_environment;
        if (denied)
            environment.insert(QStringLiteral("KEX_SETTINGS_DENY_ELEVATION"), QStringLiteral("1"));
        const Result result = runHost(options + QStringList { "--clear" }, environment);
        const QList<QByteArray> logged = result.err.trimmed().split('\n');
        if (denied) {
            QCOMPARE(result.exitCode, 1);
            QCOMPARE(logged.last(), QByteArray("drel-host: --clear: the history was not cleared: the plugin did not ask to "
                                              "confirm (it reported a failed elevation): KEXSettings failed to initialize, "
                                              "error code  8 , text:  elevation denied: the store is opened read-only or "
                                              "its policy denies elevated sessions"));
            QCOMPARE(result.err.count("drel-host: --clear:"), 1);
            QCOMPARE(kexSettings({ "list", "NQ_Historical" }), before);
        } else {
            QCOMPARE(result.exitCode, 0);
            QVERIFY2(!result.err.contains("drel-host:"), result.err.constData());
            QCOMPARE(kexSettings({ "list", "NQ_Historical" }), QByteArray(""));
        }
        QVERIFY(result.out.isEmpty());
    }

    // A local time that the reader's zone skips (New York's rule, in the form
    // that Windows' C runtime reads too) is printed as the instant after the
    // change, between the times around it.
    void printsASkippedTimeAfterTheGap()
    {
        QVERIFY(addFlyer("skipped", "2024-03-10T02:30:00"));
        QVERIFY(addFlyer("before", "2024-03-10T01:45:00"));
        QVERIFY(addFlyer("after", "2024-03-10T03:15:00"));
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("TZ"), QStringLiteral("EST5EDT"));
        const Result result = runHost({ "--set", "@NotificationsHistory:visible=true", "--print", Flyers }, environment);
        QCOMPARE(result.exitCode, 0);
        const QByteArray &line = result.out;
        QCOMPARE(titlesOf(line), (QStringList { "before", "after", "skipped", "first", "mine" }));
        const QJsonArray list = QJsonDocument::fromJson(line).object().value(Flyers).toArray();
        QCOMPARE(list.at(2).toArray().at(0).toString(), QStringLiteral("2024-03-10T03:30:00-04:00"));
    }

    // Clear, confirmed: every history table is gone and the empty list is published.
    void clearsOnConfirmation()
    {
        QProcess host;
        host.setProcessEnvironment(m_environment);
        host.start(DrelHost, { "--set", "@NotificationsHistory:visible=true", "--fire", "@NotificationsHistory:clear",
                               "--fire", "@NotificationsHistory\\ClearConfirmation:onYes", "--print", Flyers });
        host.closeWriteChannel();
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 0);
        QCOMPARE(host.readAllStandardOutput().trimmed(), QByteArray("{\"@NotificationsHistory:flyers\":[]}"));
        QCOMPARE(kexSettings({ "list", "NQ_Historical" }), QByteArray(""));
    }
};

QTEST_GUILESS_MAIN(TestDrelHostHistory)
#include "tst_drelhosthistory.moc"
