// SPDX-License-Identifier: MIT
#include "accounthelpers.h"
#include "historyharness.h"
#include "logcapture.h"

#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <string>

using namespace History;

namespace {

const QString PluginFile = QStringLiteral(NH_HISTORY_PLUGIN_FILE);

QJsonObject flyer(const QString &title, const QString &time, bool user = false)
{
    QJsonObject object { { "type", 101 }, { "importance", 2 }, { "title", title }, { "time", time } };
    if (user)
        object.insert("user", true);
    return object;
}

} // namespace

// The published list while the dialog is shown and hidden, with the real
// store library (beside the test) on a temporary store.
class TestHistoryVisible : public QObject
{
    Q_OBJECT

private:
    QPluginLoader loader { PluginFile };
    std::unique_ptr<TemporaryStore> store;
    QString userTable;

private Q_SLOTS:
    void initTestCase()
    {
        std::string sid;
        QVERIFY(CurrentUserSid().toString(sid));
        userTable = UserTablePrefix + QString::fromLatin1(sid.c_str());
    }
    void init()
    {
        store = std::make_unique<TemporaryStore>();
        QVERIFY(store->isValid());
    }
    void cleanup() { store.reset(); }

    // Both tables merged in time order; a flyer that another process adds
    // while the dialog is shown is republished.
    void visibleShowsBothTablesLive()
    {
        QVERIFY(store->import({ flyer("first", "2024-05-06T09:00:00"), flyer("second", "2024-05-06T10:00:00", true),
                                flyer("third", "2024-05-06T11:00:00") }));
        PluginRun run;
        QVERIFY(run.start(loader));
        DELIVER_ALL(run.host);
        QVERIFY(!run.flyers().isValid()); // nothing is published before the dialog is visible

        LogCapture log;
        run.setVisible(true);
        QTRY_COMPARE(entriesOf(run.flyers()), (QStringList { "common:0 first", "user:0 second", "common:1 third" }));
        QCOMPARE(log.lines(), QStringList { debugLine("dialog is visible") });

        log.clear();
        QVERIFY(TemporaryStore::tool({ "add-flyer", "--user", "--title", "fourth", "--time", "2024-05-06T10:30:00" }));
        QTRY_COMPARE(entriesOf(run.flyers()),
                     (QStringList { "common:0 first", "user:0 second", "user:1 fourth", "common:1 third" }));
        QCOMPARE(log.lines(), QStringList { debugLine("History has just changed") });
    }

    // Hiding publishes the empty list and ends the watching: a second hidden
    // report finds neither table observed any more, so no change reaches the
    // plugin; showing again reads the store anew.
    void hiddenPublishesEmptyAndStopsWatching()
    {
        QVERIFY(store->import({ flyer("first", "2024-05-06T09:00:00") }));
        PluginRun run;
        QVERIFY(run.start(loader));
        run.setVisible(true);
        QTRY_COMPARE(entriesOf(run.flyers()), QStringList { "common:0 first" });

        LogCapture log;
        run.setVisible(false);
        DELIVER_ALL(run.host);
        QCOMPARE(run.flyers().userType(), int(QMetaType::QVariantList));
        QVERIFY(run.flyers().toList().isEmpty());
        QCOMPARE(log.lines(), QStringList { debugLine("dialog is hidden") });

        log.clear();
        QVERIFY(TemporaryStore::tool({ "add-flyer", "--title", "unseen", "--time", "2024-05-06T10:00:00" }));
        run.setVisible(QVariant()); // an unset value counts as hidden
        DELIVER_ALL(run.host);
        QCOMPARE(log.lines(), (QStringList { debugLine("dialog is hidden"),
                                             "debug: KEXSettings::unregisterObserver observed setting not found",
                                             "debug: KEXSettings::unregisterObserver observed setting not found" }));
        QVERIFY(run.flyers().toList().isEmpty());

        run.setVisible(true);
        QTRY_COMPARE(entriesOf(run.flyers()), (QStringList { "common:0 first", "common:1 unseen" }));
    }

    // A second visible report without a hidden one in between: the client
    // refuses both repeated registrations with code 7, and the list is still
    // published.
    void shownTwiceLogsTheRefusals()
    {
        QVERIFY(store->import({ flyer("first", "2024-05-06T09:00:00"), flyer("second", "2024-05-06T10:00:00", true) }));
        PluginRun run;
        QVERIFY(run.start(loader));
        run.setVisible(true);
        QTRY_COMPARE(entriesOf(run.flyers()), (QStringList { "common:0 first", "user:0 second" }));

        run.dialog->setValue(Flyers, QVariant(), 0); // so that the next publishing shows
        DELIVER_ALL(run.host);
        LogCapture log;
        run.setVisible(1); // another true value, so the host reports it
        QTRY_COMPARE(entriesOf(run.flyers()), (QStringList { "common:0 first", "user:0 second" }));
        QCOMPARE(log.lines(),
                 (QStringList { debugLine("dialog is visible"),
                                "critical: Failed to register observer for  NQ_HistoricalFlyers , error code:  7",
                                "critical: Failed to register observer for  \"" + userTable + "\" , error code:  7" }));

        // The first observations still hold.
        log.clear();
        QVERIFY(TemporaryStore::tool({ "add-flyer", "--title", "third", "--time", "2024-05-06T11:00:00" }));
        QTRY_COMPARE(entriesOf(run.flyers()), (QStringList { "common:0 first", "user:0 second", "common:1 third" }));
        QCOMPARE(log.lines(), QStringList { debugLine("History has just changed") });
    }
};

QTEST_GUILESS_MAIN(TestHistoryVisible)
#include "tst_historyvisible.moc"
