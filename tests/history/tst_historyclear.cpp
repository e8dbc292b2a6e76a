// SPDX-License-Identifier: MIT
#include "historyharness.h"
#include "logcapture.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>

using namespace History;

namespace {

// Plays the clear conversation between dialog and plugin, a Clear request followed by Yes or No,
// and checks the history tables left in the store, the logged lines and the triggers the dialog
// receives. A test fills the store, starts a plugin run, fires the dialog's variables and lets
// DELIVER_ALL bring them to the plugin before it compares. The store and the User Account Control
// setting are made anew before each test and taken down after it, so no test sees another's
// tables.
const QString PluginFile = QStringLiteral(NH_HISTORY_PLUGIN_FILE);
const QString OtherUserSid = QStringLiteral("S-1-5-21-1-2-3-1001");
const QString ElevationDenied =
    QStringLiteral("elevation denied: the store is opened read-only or its policy denies elevated sessions");
// Holds the whole log line with its level prefix, as lines() without a filter returns it.
const QString MissingClient = criticalLine(QStringLiteral("missing writeSettings object..."));

QJsonObject flyer(const QString &title, const QString &time)
{
    return { { "type", 101 }, { "importance", 3 }, { "title", title }, { "time", time } };
}
// Without a sid the row is flagged as the current user's; with one, the sid takes the place of the
// flag and the row goes to that user's table.
QJsonObject userFlyer(const QString &title, const QString &time, const QString &sid = QString())
{
    QJsonObject object = flyer(title, time);
    if (sid.isEmpty())
        object.insert("user", true);
    else
        object.insert("sid", sid);
    return object;
}

} // namespace

// The clear conversation with the real store library (beside the test) on a
// temporary store; the User Account Control setting comes from a registry
// stand-in file of the test's own (on Windows, from the registry).
class TestHistoryClear : public QObject
{
    Q_OBJECT

private:
    QPluginLoader loader { PluginFile };
    std::unique_ptr<TemporaryStore> store;
#ifdef Q_OS_WIN
    RegistryUacPolicy registryUac;
#endif

    // Call it only once the store exists: outside Windows the registry file is written into the
    // store's directory. A second call in the same test truncates the file, so the last setting
    // counts.
    bool setUacEnabled(bool enabled)
    {
#ifdef Q_OS_WIN
        return registryUac.set(enabled);
#else
        QFile file(store->filePath(QStringLiteral("registry.reg")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        file.write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System]\n");
        file.write(enabled ? "\"EnableLUA\"=dword:00000001\n" : "\"EnableLUA\"=dword:00000000\n");
        // Closing flushes the text to disk before the plugin can read the file through the
        // variable set next.
        file.close();
        qputenv("REGISTRY_STANDIN_FILE", QFile::encodeName(file.fileName()));
        return true;
#endif
    }

    // Two common rows, one of the current user, one of another user.
    bool fillHistory() const
    {
        // The two common rows share a table, so four rows make three tables, the number the tests
        // expect while nothing is removed.
        return store->import({ flyer("first", "2024-05-06T09:00:00"), flyer("second", "2024-05-06T10:00:00"),
                               userFlyer("mine", "2024-05-06T11:00:00"),
                               userFlyer("theirs", "2024-05-06T12:00:00", OtherUserSid) });
    }
    // The name part is common to the shared table and the per-user ones, so one list covers both
    // kinds.
    static QStringList historyTables() { return TemporaryStore::list(QStringLiteral("NQ_Historical")); }

private Q_SLOTS:
    void init()
    {
        store = std::make_unique<TemporaryStore>();
        QVERIFY(store->isValid());
        QVERIFY(setUacEnabled(true));
    }
    void cleanup()
    {
        // The environment belongs to the whole process; a denial left set would also refuse
        // elevation in the tests that follow.
        qunsetenv("KEX_SETTINGS_DENY_ELEVATION");
        qunsetenv("REGISTRY_STANDIN_FILE");
        store.reset();
    }

    // Confirmed: the common table and every user's table go, the list is
    // republished, and the elevated client is closed.
    void confirmedRemovesEveryHistoryTable()
    {
        QVERIFY(fillHistory());
        QCOMPARE(historyTables().size(), 3);
        PluginRun run;
        QVERIFY(run.start(loader));
        run.setVisible(true);
        // The list arrives through the event loop, hence the retrying comparison. The other user's
        // row is in the store but not in the list, and the index starts again at 0 for the user's
        // table.
        QTRY_COMPARE(entriesOf(run.flyers()), (QStringList { "common:0 first", "common:1 second", "user:0 mine" }));

        LogCapture log;
        run.fire(Clear);
        DELIVER_ALL(run.host);
        QCOMPARE(run.triggers.fired, QStringList { Show.toString() });
        QCOMPARE(historyTables().size(), 3); // nothing removed before the confirmation

        run.fire(Yes);
        DELIVER_ALL(run.host);
        QCOMPARE(historyTables(), QStringList());
        // The type is checked too, because toList() on an unset variant would also give an empty
        // list.
        QCOMPARE(run.flyers().userType(), int(QMetaType::QVariantList));
        QVERIFY(run.flyers().toList().isEmpty());
        const QString noEntries = debugLine("No historical entries found");
        QStringList lines = log.lines();
        // Only the first three lines have a fixed order; any number of further ones may follow,
        // including none.
        QCOMPARE(lines.mid(0, 3), (QStringList { debugLine("Requested to remove all notifications"), noEntries, noEntries }));
        // The store then reports the removals, and the list is rebuilt again.
        for (const QString &line : lines.mid(3))
            QVERIFY2(line == debugLine("History has just changed") || line == noEntries, qPrintable(line));

        log.clear();
        // The client was closed after the removal, so this late answer finds none.
        run.fire(No);
        DELIVER_ALL(run.host);
        // With a level filter the lines come without their prefix; mid(10) cuts the ten characters
        // of "critical: " from the expected text.
        QCOMPARE(log.lines(QtCriticalMsg), QStringList { MissingClient.mid(10) });
        QCOMPARE(run.triggers.fired, QStringList { Show.toString() });
    }

    void declinedKeepsTheHistory()
    {
        QVERIFY(fillHistory());
        PluginRun run;
        QVERIFY(run.start(loader));
        LogCapture log;
        run.fire(Clear);
        run.fire(No);
        run.fire(Yes); // the client went with the No
        DELIVER_ALL(run.host);
        QCOMPARE(run.triggers.fired, QStringList { Show.toString() });
        // One complaint for two answers: the No still found the client, and only the Yes after it
        // came too late.
        QCOMPARE(log.lines(), (QStringList { debugLine("Requested to remove all notifications"), MissingClient }));
        QCOMPARE(historyTables().size(), 3);
    }

    // The store refuses the elevated session: the failure is logged, the
    // dialog hears of it only when User Account Control is off, and the
    // client is gone.
    void elevationDenied_data()
    {
        QTest::addColumn<bool>("byPolicy");
        QTest::addColumn<bool>("uac");
        QTest::newRow("process, UAC on") << false << true;
        QTest::newRow("process, UAC off") << false << false;
        QTest::newRow("store policy, UAC off") << true << false;
    }
    void elevationDenied()
    {
        QFETCH(bool, byPolicy);
        QFETCH(bool, uac);
        QVERIFY(fillHistory());
        // Replaces the enabled setting that init() made, before the plugin starts.
        QVERIFY(setUacEnabled(uac));
        // Both ways of refusing must lead to the same error text: one is a policy set with the
        // store's tool, the other a variable in this process.
        if (byPolicy)
            QVERIFY(TemporaryStore::tool({ "policy", "deny-elevation", "on" }));
        else
            qputenv("KEX_SETTINGS_DENY_ELEVATION", "1");
        PluginRun run;
        QVERIFY(run.start(loader));

        LogCapture log;
        run.fire(Clear);
        DELIVER_ALL(run.host);
        QCOMPARE(log.lines(),
                 (QStringList { debugLine("Requested to remove all notifications"),
                                "critical: KEXSettings failed to initialize, error code  8 , text:  " + ElevationDenied,
                                debugLine("Clear failed because ElevatedAdmin couldn't be created, error:  "
                                          + ElevationDenied) }));
        QCOMPARE(run.triggers.fired, uac ? QStringList() : QStringList { UacFailed.toString() });

        log.clear();
        run.fire(Yes);
        DELIVER_ALL(run.host);
        QCOMPARE(log.lines(), QStringList { MissingClient });
        QCOMPARE(historyTables().size(), 3);
    }

    void confirmationWithoutClient_data()
    {
        QTest::addColumn<VariableIdentifier>("answer");
        QTest::newRow("yes") << Yes;
        QTest::newRow("no") << No;
    }
    // An answer with no Clear before it: Yes and No alike only log the missing client, and neither
    // fires a trigger nor touches a table.
    void confirmationWithoutClient()
    {
        QFETCH(VariableIdentifier, answer);
        QVERIFY(fillHistory());
        PluginRun run;
        QVERIFY(run.start(loader));
        LogCapture log;
        run.fire(answer);
        DELIVER_ALL(run.host);
        QCOMPARE(log.lines(), QStringList { MissingClient });
        QVERIFY(run.triggers.fired.isEmpty());
        QCOMPARE(historyTables().size(), 3);
    }
};

QTEST_GUILESS_MAIN(TestHistoryClear)
#include "tst_historyclear.moc"
