// SPDX-License-Identifier: MIT
// Crash safety of the store: a writer process is killed (SIGKILL) at random
// moments of its transactions, again and again, while the history plugin in
// the real host program (drel-host --watch) keeps rebuilding the published
// list. No published list may hold a torn row or a partial batch, lists only
// grow, every committed row arrives, and SQLite finds the file sound.
//
// Runs on demand (it takes a while): NH_RUN_ONDEMAND=1. NH_CRASH_KILLS sets
// the number of kills (1000), NH_CRASH_SEED the random seed.

#include "reliabsupport.h"

#include "accounthelpers.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <string>

using namespace Reliab;

namespace {

const QString FlyersVariable = QStringLiteral("@NotificationsHistory:flyers");

int environmentNumber(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

// The last complete line of a file that another process appends to.
QByteArray lastLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray all = file.readAll();
    const int end = all.lastIndexOf('\n');
    if (end < 0)
        return QByteArray();
    return all.mid(all.lastIndexOf('\n', end - 1) + 1, end - all.lastIndexOf('\n', end - 1) - 1);
}

} // namespace

class TestStoreCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedWritersLoseNothing();
};

void TestStoreCrash::killedWritersLoseNothing()
{
    if (qgetenv("NH_RUN_ONDEMAND") != "1")
        QSKIP("runs on demand: NH_RUN_ONDEMAND=1 (scripts/reliability.sh)");
    const int kills = environmentNumber("NH_CRASH_KILLS", 1000);
    const quint32 seed = quint32(environmentNumber("NH_CRASH_SEED", int(QDateTime::currentMSecsSinceEpoch() & 0x7fffffff)));
    qInfo("%d kills, seed %u", kills, seed);
    QRandomGenerator random(seed);

    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    const QString storePath = directory.filePath(QStringLiteral("settings.db"));
    std::string sid;
    QVERIFY(CurrentUserSid().toString(sid));
    const QString userTable = QStringLiteral("NQ_HistoricalUserFlyers.") + QString::fromLatin1(sid.c_str());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), storePath);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The reader's debug lines are not wanted, nor its list in the log.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));

    // The reader: the plugin in the real host, the dialog visible, every published list printed.
    const QString listsPath = directory.filePath(QStringLiteral("lists.jsonl"));
    QProcess reader;
    reader.setProcessEnvironment(environment);
    reader.setStandardOutputFile(listsPath);
    reader.setStandardErrorFile(directory.filePath(QStringLiteral("reader.log")));
    reader.start(QStringLiteral(NH_DREL_HOST), {QStringLiteral("--set"), QStringLiteral("@NotificationsHistory:visible=true"),
                                               QStringLiteral("--print"), FlyersVariable, QStringLiteral("--watch")});
    QVERIFY(reader.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!lastLine(listsPath).isEmpty(), 10000);

    QSet<qint64> committed;
    int killsBeforeFirstCommit = 0;
    int killsInsideABatch = 0;
    int commits = 0;
    for (int kill = 0; kill < kills; ++kill) {
        QProcess writer;
        writer.setProcessEnvironment(environment);
        writer.start(QStringLiteral(NH_RELIAB_WRITER),
                     {QStringLiteral("crash"), QString::number(qint64(kill) * 1000), userTable});
        QVERIFY(writer.waitForStarted());
        QVERIFY2(writer.waitForReadyRead(10000), "the writer did not open its session");
        // A batch takes about a millisecond: this lands before, inside and between transactions.
        QThread::usleep(random.bounded(2500));
        writer.kill();
        QVERIFY(writer.waitForFinished(10000));
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);
        const QList<QByteArray> lines = writer.readAllStandardOutput().split('\n');
        int batches = 0;
        bool inside = false;
        for (const QByteArray &line : lines) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 4 && words.at(0) == "B")
                inside = true;
            if (words.size() != 4 || words.at(0) != "C")
                continue;
            inside = false;
            const qint64 first = words.at(2).toLongLong();
            for (int i = 0; i < words.at(3).toInt(); ++i)
                committed.insert(first + i);
            ++batches;
        }
        commits += batches;
        if (batches == 0)
            ++killsBeforeFirstCommit;
        if (inside)
            ++killsInsideABatch;
        QVERIFY2(reader.state() == QProcess::Running, "the reader ended");
    }

    // Every committed row arrives in a published list.
    const auto hasAll = [&]() {
        QList<Entry> entries;
        if (!readList(lastLine(listsPath), FlyersVariable, entries))
            return false;
        QSet<qint64> shown;
        for (const Entry &entry : qAsConst(entries))
            shown.insert(entry.id);
        return shown.contains(committed);
    };
    QTRY_VERIFY_WITH_TIMEOUT(hasAll(), 60000);
    reader.terminate();
    QVERIFY(reader.waitForFinished(30000));
    // Stopped by the request, not by a fault (a sanitizer's report included).
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);

    QCOMPARE(integrityCheck(storePath), QStringLiteral("ok"));

    // Every list: sound rows, whole batches, whole tables, in time order, never losing a row.
    QFile lists(listsPath);
    QVERIFY(lists.open(QIODevice::ReadOnly));
    QSet<qint64> previous;
    int listCount = 0;
    qint64 largest = 0;
    while (!lists.atEnd()) {
        const QByteArray line = lists.readLine();
        QList<Entry> entries;
        QVERIFY2(readList(line, FlyersVariable, entries), line.left(200).constData());
        ++listCount;
        largest = qMax<qint64>(largest, entries.size());
        QSet<qint64> ids;
        QHash<qint64, QPair<qint64, int>> batches;
        QHash<QString, QSet<int>> rows;
        for (int i = 0; i < entries.size(); ++i) {
            const Entry &entry = entries.at(i);
            QVERIFY2(entry.fault.isEmpty(), qPrintable(QStringLiteral("list %1, entry %2: %3").arg(listCount).arg(i).arg(entry.fault)));
            if (i > 0)
                QVERIFY2(entries.at(i - 1).time <= entry.time, qPrintable(QStringLiteral("list %1 out of order at %2").arg(listCount).arg(i)));
            ids.insert(entry.id);
            batches.insert(entry.batchFirst, qMakePair(entry.batchFirst, entry.batchCount));
            rows[entry.tableTag].insert(entry.row);
        }
        for (const auto &batch : qAsConst(batches)) {
            for (int i = 0; i < batch.second; ++i)
                QVERIFY2(ids.contains(batch.first + i), qPrintable(QStringLiteral("list %1: batch %2+%3 is partial").arg(listCount).arg(batch.first).arg(batch.second)));
        }
        for (auto it = rows.cbegin(); it != rows.cend(); ++it)
            QVERIFY2(*std::max_element(it->cbegin(), it->cend()) == it->size() - 1, qPrintable(QStringLiteral("list %1: rows of %2 missing").arg(listCount).arg(it.key())));
        QVERIFY2(ids.contains(previous), qPrintable(QStringLiteral("list %1 lost rows of the list before").arg(listCount)));
        previous = ids;
    }
    qInfo("%d kills (%d inside a batch, %d before the first commit), %d committed batches, %d committed rows; "
          "%d published lists, the last of %lld entries (%d rows committed but not yet reported by their writer)",
          kills, killsInsideABatch, killsBeforeFirstCommit, commits, int(committed.size()), listCount, largest,
          int(previous.size() - committed.size()));
}

QTEST_GUILESS_MAIN(TestStoreCrash)
#include "tst_storecrash.moc"
