// SPDX-License-Identifier: MIT
// Change reports that come faster than the plugin rebuilds its list, with
// the scriptable settings library: reports waiting together share one
// rebuild, so the host's event loop never runs rebuilds back to back (a
// writer committing thousands of times a second would otherwise queue
// thousands of rebuilds and freeze the host), and a report after the rebuild
// gets one of its own.

#include "accounthelpers.h"
#include "historyharness.h"
#include "kexfixture.h"
#include "logcapture.h"

#include <QtTest>

#include <string>
#include <thread>

using namespace History;

namespace {

int tableReads(const QStringList &calls)
{
    int reads = 0;
    for (const QString &call : calls)
        reads += call.startsWith(QLatin1String("KEXSettingsGetTable(")) ? 1 : 0;
    return reads;
}

// Runs the library's callbacks as the store does: on a thread of its own.
void report(const QByteArray &name, int times)
{
    std::thread library([&] {
        for (int i = 0; i < times; ++i)
            KexFixture::fire(name);
    });
    library.join();
}

} // namespace

class TestChangeBursts : public QObject
{
    Q_OBJECT

private:
    QPluginLoader loader { QStringLiteral(NH_HISTORY_PLUGIN_FILE) };

private Q_SLOTS:
    void initTestCase()
    {
        QString error;
        QVERIFY2(KexFixture::load(&error), qPrintable(error));
        KexFixture::reset();
    }

    void waitingReportsShareOneRebuild()
    {
        std::string sid;
        QVERIFY(CurrentUserSid().toString(sid));
        const QByteArray userTable = "NQ_HistoricalUserFlyers." + QByteArray(sid.c_str());

        PluginRun run;
        QVERIFY(run.start(loader));
        run.setVisible(true);
        QTRY_VERIFY(run.flyers().isValid());
        DELIVER_ALL(run.host);
        QCOMPARE(KexFixture::registrationCount(), 2);

        KexFixture::clearCallLog();
        LogCapture log;
        report("NQ_HistoricalFlyers", 50);
        report(userTable, 50);
        const QString changed = debugLine(QStringLiteral("History has just changed"));
        QTRY_COMPARE(log.lines().count(changed), 100);
        DELIVER_ALL(run.host);
        QTest::qWait(50);
        // One rebuild reads both tables.
        QCOMPARE(tableReads(KexFixture::callLog()), 2);

        report("NQ_HistoricalFlyers", 1);
        QTRY_COMPARE(tableReads(KexFixture::callLog()), 4);
        QTest::qWait(50);
        QCOMPARE(tableReads(KexFixture::callLog()), 4);
    }
};

QTEST_GUILESS_MAIN(TestChangeBursts)
#include "tst_changebursts.moc"
