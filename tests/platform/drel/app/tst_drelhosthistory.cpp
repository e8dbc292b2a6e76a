// SPDX-License-Identifier: MIT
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

    // Runs kex-settings on the test's store; its standard output, or a null array on failure.
    QByteArray kexSettings(const QStringList &arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(m_environment);
        tool.start(KexSettings, arguments);
        tool.closeWriteChannel();
        if (!tool.waitForFinished(30000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
            qWarning() << "kex-settings" << arguments << "failed:" << tool.readAllStandardError();
            return QByteArray();
        }
        const QByteArray out = tool.readAllStandardOutput();
        return out.isNull() ? QByteArray("") : out;
    }

    bool addFlyer(const QString &title, const QString &time, bool user = false) const
    {
        QStringList arguments { "add-flyer", "--title", title, "--time", time };
        if (user)
            arguments.append(QStringLiteral("--user"));
        return !kexSettings(arguments).isNull();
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
        QProcess host;
        host.setProcessEnvironment(environment);
        host.start(DrelHost, { "--set", "@NotificationsHistory:visible=true", "--print", Flyers });
        host.closeWriteChannel();
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 0);
        const QJsonArray list = QJsonDocument::fromJson(host.readAllStandardOutput()).object().value(Flyers).toArray();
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
        QProcess host;
        host.setProcessEnvironment(environment);
        host.start(DrelHost, { "--set", "@NotificationsHistory:visible=true", "--print", Flyers });
        host.closeWriteChannel();
        QVERIFY(host.waitForFinished(30000));
        QCOMPARE(host.exitCode(), 0);
        const QByteArray line = host.readAllStandardOutput();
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
