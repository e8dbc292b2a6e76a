// SPDX-License-Identifier: MIT
#include "heapreturn.h"
#include "heaptrim.h"

#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <atomic>

using DrelHostInternal::HeapReturn;

// Shorter than the host's, so that the cases wait less; longer than QuietMs.
constexpr int IdleMs = 1500;
constexpr int TrimWaitMs = IdleMs + 5 * HeapReturn::QuietMs;

// The host thread's CPU clock as the test sets it, and the trims counted.
struct HostFixture
{
    // The tests declare the owner before the fixture, so the fixture is destroyed first and the
    // heap object outlives it. The lambdas therefore hold shared copies of both pointers.
    std::shared_ptr<std::atomic<qint64>> cpuNs = std::make_shared<std::atomic<qint64>>(0);
    std::shared_ptr<std::atomic<int>> trims = std::make_shared<std::atomic<int>>(0);

    HeapReturn *make(QObject *parent)
    {
        auto *heap = new HeapReturn([cpu = cpuNs]() { return cpu->load(); }, [count = trims]() { ++*count; }, IdleMs);
        heap->setParent(parent);
        return heap;
    }
};

class tst_HeapReturn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void afterFreeing_data();
    void afterFreeing();
    void longListWaitsForAQuietHost();
    void trimsRightAfterABlink();
    void streamOfChangesKeepsTheHeap();
    void shortListTakesWhatIsOwed();
    void readsTheThreadThatMadeIt();
};

void tst_HeapReturn::afterFreeing_data()
{
    QTest::addColumn<int>("entries");
    QTest::addColumn<qint64>("hostCpu"); // the host clock as it reads; -1: cannot be read
    // Both columns are totals, not increments: 1 then 1 means a single trim made inside freed(),
    // while 0 then 1 means a trim that came later from the event loop.
    QTest::addColumn<int>("trimsAtOnce");
    QTest::addColumn<int>("trimsSoon");

    QTest::newRow("no list") << 0 << qint64(0) << 0 << 0;
    // The next four rows stand on both sides of the two limits: one entry below ReturnedEntries
    // nothing is trimmed, and from DeferredEntries on the trim is put off.
    QTest::newRow("too short to hand back") << HeapReturn::ReturnedEntries - 1 << qint64(0) << 0 << 0;
    QTest::newRow("short list, at once") << HeapReturn::ReturnedEntries << qint64(0) << 1 << 1;
    QTest::newRow("under the deferral, at once") << HeapReturn::DeferredEntries - 1 << qint64(0) << 1 << 1;
    QTest::newRow("long list, quiet host: later") << HeapReturn::DeferredEntries << qint64(0) << 0 << 1;
    // Without a readable clock no quiet period can be measured, yet the trim owed must still come.
    QTest::newRow("long list, clock unreadable: later") << 100000 << qint64(-1) << 0 << 1;
}

void tst_HeapReturn::afterFreeing()
{
    QFETCH(int, entries);
    QFETCH(qint64, hostCpu);
    QFETCH(int, trimsAtOnce);
    QFETCH(int, trimsSoon);

    QObject owner;
    HostFixture host;
    host.cpuNs->store(hostCpu);
    HeapReturn *heap = host.make(&owner);
    heap->freed(entries);
    QCOMPARE(host.trims->load(), trimsAtOnce);
    QTRY_COMPARE_WITH_TIMEOUT(host.trims->load(), trimsSoon, TrimWaitMs);
    QVERIFY(!heap->isOwed());
}

void tst_HeapReturn::longListWaitsForAQuietHost()
{
    QObject owner;
    HostFixture host;
    HeapReturn *heap = host.make(&owner);
    // The host runs more than the quiet share of every period: rebuilding, typing.
    QTimer busy;
    connect(&busy, &QTimer::timeout, &owner, [&host]() { *host.cpuNs += HeapReturn::QuietCpuNs; });
    busy.start(HeapReturn::QuietMs / 10);

    heap->freed(100000);
    QTest::qWait(IdleMs + 3 * HeapReturn::QuietMs); // the host stays busy for three periods
    QCOMPARE(host.trims->load(), 0);
    QVERIFY(heap->isOwed());

    busy.stop();
    QTRY_COMPARE_WITH_TIMEOUT(host.trims->load(), 1, TrimWaitMs);
    QVERIFY(!heap->isOwed());
    QTest::qWait(2 * HeapReturn::QuietMs);
    QCOMPARE(host.trims->load(), 1);
}

void tst_HeapReturn::trimsRightAfterABlink()
{
    // The host's only work is a cursor's blink, 1 ms of CPU every 300 ms: the
    // trim comes right after one, not at any moment up to the next.
    QObject owner;
    HostFixture host;
    QElapsedTimer sinceBlink;
    sinceBlink.start();
    QTimer blink;
    connect(&blink, &QTimer::timeout, &owner, [&]() {
        *host.cpuNs += 1000000;
        sinceBlink.restart();
    });
    blink.start(300);
    qint64 trimmedAfterBlinkMs = -1;
    auto *heap = new HeapReturn([cpu = host.cpuNs]() { return cpu->load(); },
                                [&]() { trimmedAfterBlinkMs = sinceBlink.elapsed(); }, IdleMs);
    heap->setParent(&owner);

    heap->freed(100000);
    QTRY_VERIFY_WITH_TIMEOUT(trimmedAfterBlinkMs >= 0, IdleMs + 10 * HeapReturn::QuietMs);
    QVERIFY2(trimmedAfterBlinkMs < 150, qPrintable(QStringLiteral("%1 ms after a blink").arg(trimmedAfterBlinkMs)));
}

void tst_HeapReturn::streamOfChangesKeepsTheHeap()
{
    // A long list replaced every IdleMs / 2 (longer than QuietMs), the host quiet in between, as
    // while changes come a few seconds apart: the pages stay for the next
    // rebuild; once the changes stop, the trim comes.
    QObject owner;
    HostFixture host;
    HeapReturn *heap = host.make(&owner);
    QTimer changes;
    connect(&changes, &QTimer::timeout, heap, [heap]() { heap->freed(100000); });
    heap->freed(100000);
    changes.start(IdleMs / 2);
    QTest::qWait(2 * IdleMs);
    QCOMPARE(host.trims->load(), 0);
    QVERIFY(heap->isOwed());

    changes.stop();
    QTRY_COMPARE_WITH_TIMEOUT(host.trims->load(), 1, TrimWaitMs);
}

void tst_HeapReturn::shortListTakesWhatIsOwed()
{
    QObject owner;
    HostFixture host;
    HeapReturn *heap = host.make(&owner);
    heap->freed(100000);
    QVERIFY(heap->isOwed());
    // The short list trims within the call and settles the long list's debt with it, so the count
    // stays at 1 after the wait instead of reaching 2.
    heap->freed(HeapReturn::ReturnedEntries);
    QCOMPARE(host.trims->load(), 1);
    QVERIFY(!heap->isOwed());
    QTest::qWait(2 * HeapReturn::QuietMs);
    QCOMPARE(host.trims->load(), 1);
}

void tst_HeapReturn::readsTheThreadThatMadeIt()
{
    const std::function<qint64()> mine = DrelHostInternal::cpuTimeOfThisThread();
    if (!mine)
        QSKIP("this platform's heap hands its pages back by itself: no clock is read");

    // A thread that runs 100 ms of CPU time more than this one has, then waits.
    std::function<qint64()> theirs;
    qint64 spunTo = 0;
    QSemaphore spun, done;
    std::unique_ptr<QThread> worker(QThread::create([&]() {
        theirs = DrelHostInternal::cpuTimeOfThisThread();
        // The worker calls this thread's clock on purpose: the function must report the thread
        // that made it, whoever calls it. With 20 ms used here, the worker spins until its own
        // clock shows 120 ms.
        spunTo = mine() + 100000000;
        // Only spinning advances a CPU clock; a sleeping thread would never reach the target.
        while (theirs() < spunTo) {
        }
        spun.release();
        // The worker must stay alive while its clock is read from the other thread. The semaphores
        // also order the accesses to theirs and spunTo, which are plain variables.
        done.acquire();
    }));
    worker->start();
    spun.acquire();
    QVERIFY(theirs);
    QVERIFY2(theirs() >= spunTo, "the clock is not the worker's");
    QVERIFY2(mine() < spunTo, "the clock is not this thread's");
    done.release();
    QVERIFY(worker->wait(10000));
}

QTEST_GUILESS_MAIN(tst_HeapReturn)
#include "tst_heapreturn.moc"
