// SPDX-License-Identifier: MIT
#include "historyharness.h"
#include "kexfixture.h"
#include "logcapture.h"

#include <QRegularExpression>
#include <QtTest>

using namespace History;

namespace {

const QString PluginFile = QStringLiteral(NH_HISTORY_PLUGIN_FILE);
const QStringList UserTables { QStringLiteral("NQ_HistoricalUserFlyers.S-1-5-21-1-2-3-1001"),
                               QStringLiteral("NQ_HistoricalUserFlyers.S-1-5-21-1-2-3-1002"),
                               QStringLiteral("NQ_HistoricalUserFlyers.S-1-5-21-1-2-3-1003") };

// The names of the library's deletions, in call order.
QStringList deletions(const QStringList &calls)
{
    static const QRegularExpression deletion(QStringLiteral("^KEXSettingsDelete\\(\\d+, \"([^\"]*)\"\\)"));
    QStringList names;
    for (const QString &call : calls) {
        const QRegularExpressionMatch match = deletion.match(call);
        if (match.hasMatch())
            names.append(match.captured(1));
    }
    return names;
}

// The calls that open and close sessions and notifications, in call order.
QStringList sessionCalls(const QStringList &calls)
{
    QStringList selected;
    for (const QString &call : calls) {
        if (call.startsWith(QLatin1String("KEXSettingsInitialize")) || call.startsWith(QLatin1String("KEXSettingsUninit"))
            || call.startsWith(QLatin1String("KEXSettingsInitNotifications")))
            selected.append(call);
    }
    return selected;
}

} // namespace

// The removal's failures, which the real store does not give an elevated
// session, with the scriptable settings library; and the sessions that the
// clear conversation opens and closes. After reset() the read client's
// session is 101 with notifications 201; the first elevated client's sessions
// are 102 (elevated) and 103 (its plain one) with notifications 202.
class TestHistoryFixture : public QObject
{
    Q_OBJECT

private:
    QPluginLoader loader { PluginFile };

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(KexFixture::load(&error), qPrintable(error));
    }
    void init()
    {
        KexFixture::reset();
        for (const QString &name : UserTables)
            KexFixture::addEnumerationName(name.toLatin1());
    }

    // The first failure stops the removal and keeps the client open; the next
    // confirmation starts again with the common table.
    void removalStopsAtTheFailure_data()
    {
        QTest::addColumn<QByteArray>("function");
        QTest::addColumn<int>("call");
        QTest::addColumn<int>("code");
        QTest::addColumn<QStringList>("deleted");
        QTest::addColumn<QStringList>("logged"); // critical lines
        const QStringList all = QStringList { CommonTable } + UserTables;
        QTest::newRow("common table refused")
            << QByteArray("KEXSettingsDelete") << 0 << 4 << QStringList { CommonTable }
            << QStringList { (Prefix + "Failed to remove table, error:  fixture text for code 4") };
        QTest::newRow("user tables not listed")
            << QByteArray("KEXSettingsEnumerateSettings") << 0 << 5 << QStringList { CommonTable }
            << QStringList { (Prefix + "Failed to get user  tables, error:  fixture text for code 5") };
        QTest::newRow("second user table refused")
            << QByteArray("KEXSettingsDelete") << 2 << 4 << QStringList(all.mid(0, 3))
            << QStringList { (Prefix + "Failed to remove table  \"" + UserTables[1]
                                          + "\" , error:  fixture text for code 4") };
        // Not found is no failure for the common table, but is for a listed one.
        QTest::newRow("second user table not found")
            << QByteArray("KEXSettingsDelete") << 2 << 3 << QStringList(all.mid(0, 3))
            << QStringList { (Prefix + "Failed to remove table  \"" + UserTables[1]
                                          + "\" , error:  fixture text for code 3") };
        QTest::newRow("common table not found") << QByteArray("KEXSettingsDelete") << 0 << 3 << all << QStringList();
    }
    void removalStopsAtTheFailure()
    {
        QFETCH(QByteArray, function);
        QFETCH(int, call);
        QFETCH(int, code);
        QFETCH(QStringList, deleted);
        QFETCH(QStringList, logged);
        KexFixture::setResultAt(function.constData(), call, code);
        PluginRun run;
        QVERIFY(run.start(loader));
        run.fire(Clear);
        DELIVER_ALL(run.host);
        QCOMPARE(run.triggers.fired, QStringList { Show.toString() });

        KexFixture::clearCallLog();
        LogCapture log;
        run.fire(Yes);
        DELIVER_ALL(run.host);
        QCOMPARE(deletions(KexFixture::callLog()), deleted);
        QCOMPARE(log.lines(QtCriticalMsg), logged);
        const bool removed = logged.isEmpty();
        const QStringList closed { "KEXSettingsUninitNotifications(202) = 0", "KEXSettingsUninitialize(103) = 0",
                                   "KEXSettingsUninitialize(102) = 0" };
        QCOMPARE(sessionCalls(KexFixture::callLog()), removed ? closed : QStringList());
        if (removed)
            return;

        KexFixture::clearCallLog();
        log.clear();
        run.fire(Yes);
        DELIVER_ALL(run.host);
        QCOMPARE(deletions(KexFixture::callLog()), QStringList { CommonTable } + UserTables);
        QCOMPARE(log.lines(QtCriticalMsg), QStringList());
        QCOMPARE(sessionCalls(KexFixture::callLog()), closed);
    }

    // A clear request after a failed removal does not take the stale code for
    // a failed elevation: it closes the old elevated client and opens a new one.
    void requestAfterFailedRemovalStartsAfresh()
    {
        KexFixture::setResultAt("KEXSettingsDelete", 2, 4);
        PluginRun run;
        QVERIFY(run.start(loader));
        run.fire(Clear);
        run.fire(Yes);
        DELIVER_ALL(run.host);

        KexFixture::clearCallLog();
        LogCapture log;
        run.fire(Clear);
        DELIVER_ALL(run.host);
        QCOMPARE(sessionCalls(KexFixture::callLog()),
                 (QStringList { "KEXSettingsUninitNotifications(202) = 0", "KEXSettingsUninitialize(103) = 0",
                                "KEXSettingsUninitialize(102) = 0",
                                "KEXSettingsInitializeElevatedAdminSettings(8, 0) = 0 session=104",
                                "KEXSettingsInitialize(8, 0) = 0 session=105",
                                "KEXSettingsInitNotifications(105) = 203" }));
        QCOMPARE(log.lines(), QStringList { debugLine("Requested to remove all notifications") });
        QCOMPARE(run.triggers.fired, (QStringList { Show.toString(), Show.toString() }));
    }

    // Before the confirmation, a repeated request keeps the open client.
    void repeatedRequestReusesTheClient()
    {
        PluginRun run;
        QVERIFY(run.start(loader));
        KexFixture::clearCallLog();
        run.fire(Clear);
        run.fire(Clear);
        DELIVER_ALL(run.host);
        QCOMPARE(sessionCalls(KexFixture::callLog()),
                 (QStringList { "KEXSettingsInitializeElevatedAdminSettings(8, 0) = 0 session=102",
                                "KEXSettingsInitialize(8, 0) = 0 session=103",
                                "KEXSettingsInitNotifications(103) = 202" }));
        QCOMPARE(run.triggers.fired, (QStringList { Show.toString(), Show.toString() }));
    }

    // The plugin's destruction closes the elevated client before the read client.
    void destructionClosesTheWriteClientFirst()
    {
        PluginRun run;
        QVERIFY(run.start(loader, 42));
        run.fire(Clear);
        DELIVER_ALL(run.host);
        KexFixture::clearCallLog();
        delete run.plugin.data();
        QCOMPARE(sessionCalls(KexFixture::callLog()),
                 (QStringList { "KEXSettingsUninitNotifications(202) = 0", "KEXSettingsUninitialize(103) = 0",
                                "KEXSettingsUninitialize(102) = 0", "KEXSettingsUninitNotifications(201) = 0",
                                "KEXSettingsUninitialize(101) = 0" }));
    }
};

QTEST_GUILESS_MAIN(TestHistoryFixture)
#include "tst_historyfixture.moc"
