// SPDX-License-Identifier: MIT
// Reads and writes of the store that the system refuses (EIO, by the
// preloaded ioerrors.c), each call in turn: every failure names the refusal
// with the system's reason ("cannot be read: Input/output error", "cannot be
// written: ..."), never as a damaged file or one that is not a store, which
// would lead a person to delete a healthy store; and a refused write leaves
// the store as before or as after, the exit status telling which it did not
// reach.

#include "reliabsupport.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Tool = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString Host = QStringLiteral(NH_DREL_HOST);
const QString Shim = QStringLiteral(NH_IO_ERRORS_LIBRARY);
const QString Flyers = QStringLiteral("@NotificationsHistory:flyers");
// More calls than any of the commands makes on the small store.
constexpr int MaxCalls = 400;

using Reliab::Run;

} // namespace

class TestRefusedIo : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString store() const { return m_dir.filePath(QStringLiteral("settings.db")); }
    QString saved() const { return m_dir.filePath(QStringLiteral("saved.db")); }

    Run run(const QStringList &command, const QStringList &preload = {})
    {
        return Reliab::runOnStore(command.first(), command.mid(1), store(), preload);
    }

    // The store as the next reader sees it: its check and the history table.
    QByteArray state()
    {
        const Run shown = run({Tool, "show", "NQ_HistoricalFlyers"});
        return Reliab::integrityCheck(store()).toUtf8() + ' ' + QByteArray::number(shown.status) + ' ' + shown.out;
    }

    void restore()
    {
        for (const char *side : {"", "-wal", "-shm", "-notify", "-journal"})
            QFile::remove(store() + QLatin1String(side));
        QVERIFY(QFile::copy(saved(), store()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo::exists(Shim), qPrintable(Shim));
        for (const char *title : {"one", "two", "three"})
            QCOMPARE(run({Tool, "add-flyer", "--title", title}).status, 0);
        // A copy of the store file alone, its journal emptied into it.
        QCOMPARE(run({Tool, "list"}).status, 0);
        QVERIFY(QFile::copy(store(), saved()));
        QFile json(m_dir.filePath(QStringLiteral("flyers.json")));
        QVERIFY(json.open(QIODevice::WriteOnly));
        json.write(R"([{"title": "four", "time": "2024-01-02T03:04:05"}, {"title": "five", "time": "2024-01-02T03:04:06"}])");
    }

    void everyCall_data()
    {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("refused"); // "read" or "write"
        const QStringList host {Host, "--set", "@NotificationsHistory:visible=true"};
        QTest::newRow("list, reads refused") << QStringList {Tool, "list"} << "read";
        QTest::newRow("show, reads refused") << QStringList {Tool, "show", "NQ_HistoricalFlyers"} << "read";
        QTest::newRow("the host's list, reads refused") << host + QStringList {"--print", Flyers} << "read";
        QTest::newRow("add-flyer, writes refused") << QStringList {Tool, "add-flyer", "--title", "four", "--time", "2024-01-02T03:04:05"} << "write";
        QTest::newRow("import, writes refused")
            << QStringList {Tool, "import", m_dir.filePath(QStringLiteral("flyers.json"))} << "write";
        QTest::newRow("delete, writes refused") << QStringList {Tool, "delete", "NQ_HistoricalFlyers"} << "write";
        QTest::newRow("the plugin's clear, writes refused")
            << host + QStringList {"--fire", "@NotificationsHistory:clear", "--fire",
                                   "@NotificationsHistory\\ClearConfirmation:onYes", "--print", Flyers}
            << "write";
    }

    void everyCall()
    {
        QFETCH(QStringList, command);
        QFETCH(QString, refused);
        const bool writing = refused == QLatin1String("write");
        const bool isHost = command.first() == Host;
        const QByteArray text = "the settings store " + QFile::encodeName(store())
                                + (writing ? " cannot be written: " : " cannot be read: ") + "Input/output error";

        restore();
        const QByteArray before = state();
        QVERIFY(before.startsWith("ok 0 "));
        Run done = run(command);
        QCOMPARE(done.status, 0);
        const QByteArray after = state();

        // The shim comes before a sanitizer's runtime, which is told not to mind.
        const QString preload = qEnvironmentVariableIsEmpty("LD_PRELOAD") ? Shim : Shim + ':' + qEnvironmentVariable("LD_PRELOAD");
        const QString asanOptions = qEnvironmentVariable("ASAN_OPTIONS") + QStringLiteral(" verify_asan_link_order=0");
        int failures = 0;
        for (int calls = 0;; ++calls) {
            QVERIFY2(calls < MaxCalls, "the command never succeeded");
            restore();
            const Run result = run(command, {"LD_PRELOAD", preload, "NH_IO_FAIL", refused, "NH_IO_FAIL_PATH", store(),
                                             "NH_IO_FAIL_AFTER", QString::number(calls), "ASAN_OPTIONS", asanOptions});
            const QString where = QStringLiteral("after %1 calls: %2").arg(calls).arg(QString::fromUtf8(result.err));
            // Every line that names the store names the refusal.
            bool named = false;
            for (const QByteArray &line : result.err.split('\n')) {
                if (!line.contains("the settings store"))
                    continue;
                QVERIFY2(line.endsWith(text), qPrintable(where));
                named = true;
            }
            if (!isHost) {
                QVERIFY2(result.status == (named ? 1 : 0), qPrintable(where));
                if (named)
                    QVERIFY2(QRegularExpression("^kex-settings: [^\n]+: error (1|9): [^\n]+\n$").match(QString::fromUtf8(result.err)).hasMatch(),
                             qPrintable(where));
            }
            failures += named;
            if (writing) {
                const QByteArray now = state();
                QVERIFY2(now == before || now == after, qPrintable(where + QString::fromUtf8(now)));
                if (result.status == 0 && !named)
                    QVERIFY2(now == after, qPrintable(where));
            }
            if (result.status == 0 && !named) {
                qInfo("%d runs failed with the refusal named; the run whose first %d calls passed succeeded", failures, calls);
                break;
            }
        }
        QVERIFY(failures > 0);
    }
};

QTEST_GUILESS_MAIN(TestRefusedIo)
#include "tst_refusedio.moc"
