// SPDX-License-Identifier: MIT
// Change notifications of the settings store library: changes made in this
// process and in others, folding, and what unregistering guarantees.

#include "storetestsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSysInfo>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// Exercises the store library's change notifications against a temporary store made anew for each
// test. A typical test opens a session, registers callbacks by name on a notification handle,
// commits changes, and then commits to Sentinel, a name used only as an end mark. Calls are
// expected in commit order, so once the sentinel's call has arrived, calls for earlier commits are
// in too and their counts can be compared without waiting for something not to happen. Callbacks
// run on a thread of the library, so the results they hand to the test thread sit behind a mutex
// or in atomics.
const char *const Sentinel = "Sentinel";

// Records the callbacks it gets; thread-safe.
struct Recorder
{
    // Guards the three lists below: callbacks append to them on the library's thread while the
    // test thread reads them.
    std::mutex mutex;
    // The lists grow together, so one index in all three describes one call.
    QList<QByteArray> names;
    QList<void *> contexts;
    QList<Qt::HANDLE> threads;

    // Static, so that it can be passed as a plain function pointer; the object comes back through
    // the context given at registration.
    static void KEX_SETTINGS_CALL record(const char *name, void *context)
    {
        auto *self = static_cast<Recorder *>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Makes a deep copy, so the list doesn't depend on how long the library keeps the name's
        // memory.
        self->names.append(QByteArray(name));
        self->contexts.append(context);
        self->threads.append(QThread::currentThreadId());
    }

    int count(const QByteArray &name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return names.count(name);
    }
};

// Notifications of a session, stopped when it goes.
class Notifications
{
public:
    // A failed start leaves the handle 0, which tests check through handle() and the destructor
    // skips.
    explicit Notifications(KEXHandle session)
        : m_handle(KEXSettingsInitNotifications(session))
    {
    }
    ~Notifications()
    {
        if (m_handle)
            KEXSettingsUninitNotifications(m_handle);
    }
    KEXHandle handle() const { return m_handle; }
    // For a test that has stopped the handle itself: forgetting it keeps the destructor from
    // stopping it a second time.
    void release() { m_handle = 0; }

private:
    KEXHandle m_handle;
};

// The threads of this process (Linux: /proc/self/task).
QStringList threadIds()
{
    // Each thread has one directory there, named by its id; the filter drops "." and "..", so the
    // list holds ids only.
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// How often the thread went to sleep, so how often it was woken; -1 when unknown.
qint64 wakeUps(const QString &thread)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(thread));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Reads the text whole and then splits it, as files in /proc report no useful size in advance.
    for (const QByteArray &line : status.readAll().split('\n')) {
        // Must match at the start of the line, because "nonvoluntary_ctxt_switches:" contains the
        // same words. A line "voluntary_ctxt_switches:", a tab and "12" gives 12: the text after
        // the colon, trimmed.
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

// Hands back the store's own result code, so that callers can compare it with the one they expect.
int32_t writeNumber(KEXHandle session, const char *name, int32_t value)
{
    const KEXSettingsCell cell = numberCell(value);
    return KEXSettingsWriteValue(session, name, &cell);
}

} // namespace

class KexStoreNotifyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void registrationErrors();
    void changeInThisProcess_data();
    void changeInThisProcess();
    void burstEndsWithTheLastState();
    void changeByAnotherProcess();
    void watchInAnotherProcess();
    void noneAfterUnregister();
    void unregisterWaitsForRunningCallback();
    void unregisterFromInsideCallback();
    void uninitFromInsideCallback();
    void otherFilesWakeNothing();
    void foreignDirectoryIsNotWatched();
    void replacedStoreIsFollowed();

private:
    std::unique_ptr<TemporaryStore> m_store;
};

void KexStoreNotifyTest::init()
{
    // Qt Test calls this before each test function and each data row, so no row sees the settings
    // another one left.
    m_store = std::make_unique<TemporaryStore>();
}

void KexStoreNotifyTest::cleanup()
{
    // Runs after a failed test as well. The sessions and handles are locals of the test functions,
    // so they are gone before the store is.
    m_store.reset();
}

void KexStoreNotifyTest::registrationErrors()
{
    TestSession session(0);
    Notifications notifications(session.handle());
    QVERIFY(notifications.handle() != 0);
    Recorder recorder;
    const KEXHandle handle = notifications.handle();
    // The casts to int32_t here and below give both sides of QCOMPARE the same type, which it
    // requires.
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(handle, "T", Recorder::record, &recorder), int32_t(KEX_OK));
    // One name takes one registration per handle; even the same callback with the same context is
    // refused.
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(handle, "T", Recorder::record, &recorder),
             int32_t(KEX_ERROR_ALREADY_EXISTS));
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(handle, "U", nullptr, &recorder),
             int32_t(KEX_ERROR_INVALID_ARGUMENT));
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(handle, "", Recorder::record, &recorder),
             int32_t(KEX_ERROR_INVALID_ARGUMENT));
    // Also shows that the refused registration of "U" above, with a null callback, left nothing
    // behind.
    QCOMPARE(KEXSettingsUnRegisterChangeNotificationCallback(handle, "U"), int32_t(KEX_ERROR_NOT_FOUND));
    QCOMPARE(KEXSettingsUnRegisterChangeNotificationCallback(handle, "T"), int32_t(KEX_OK));
    // Unregistering works once; the second try finds no such name, while the handle itself stays
    // usable until it is stopped.
    QCOMPARE(KEXSettingsUnRegisterChangeNotificationCallback(handle, "T"), int32_t(KEX_ERROR_NOT_FOUND));
    QCOMPARE(KEXSettingsUninitNotifications(handle), int32_t(KEX_OK));
    // A stopped handle is rejected as an argument rather than stopped again.
    QCOMPARE(KEXSettingsUninitNotifications(handle), int32_t(KEX_ERROR_INVALID_ARGUMENT));
    notifications.release();
}

void KexStoreNotifyTest::changeInThisProcess_data()
{
    // The rows carry a keyword that the test turns into one store call; an unlisted keyword would
    // fall through to the delete branch.
    QTest::addColumn<QByteArray>("change");

    QTest::newRow("table created") << QByteArray("create");
    QTest::newRow("rows appended") << QByteArray("append");
    QTest::newRow("cell set") << QByteArray("set");
    QTest::newRow("value written") << QByteArray("value");
    QTest::newRow("deleted") << QByteArray("delete");
}

// One committed change gives one call, with the registered context, on a
// thread of the library's; changes of other names give none.
void KexStoreNotifyTest::changeInThisProcess()
{
    QFETCH(QByteArray, change);

    TestSession admin(1);
    // The table has to exist for append, set and delete, but not for the two changes that create
    // "T" themselves. It is made before the registration, so that making it isn't counted as the
    // change under test.
    if (change != "create" && change != "value")
        QCOMPARE(createTextTable(admin.handle(), "T"), int32_t(KEX_OK));
    Notifications notifications(admin.handle());
    Recorder recorder;
    for (const char *name : {"T", Sentinel})
        QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), name, Recorder::record,
                                                                  &recorder),
                 int32_t(KEX_OK));

    // A commit to a name nobody registered; if it were reported, the exact list comparison at the
    // end would fail.
    QCOMPARE(createTextTable(admin.handle(), "Other"), int32_t(KEX_OK));
    const std::u16string text = u"changed";
    const KEXSettingsCell cell = textCell(text);
    if (change == "create")
        QCOMPARE(KEXSettingsCreateTable(admin.handle(), "T", 1, &cell.type), int32_t(KEX_OK));
    else if (change == "append")
        QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "T", 1, 1, &cell), int32_t(KEX_OK));
    else if (change == "set")
        QCOMPARE(KEXSettingsTableSetValue(admin.handle(), "T", 0, 0, &cell), int32_t(KEX_OK));
    else if (change == "value")
        QCOMPARE(writeNumber(admin.handle(), "T", 1), int32_t(KEX_OK));
    else
        QCOMPARE(KEXSettingsDelete(admin.handle(), "T"), int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), Sentinel, 1), int32_t(KEX_OK));

    // The sentinel was committed last, so its call comes after any other.
    QTRY_COMPARE(recorder.count(Sentinel), 1);
    // Held to the end of the function, since the lists are read directly here and not through
    // count().
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // Compares content, order and length at once: a doubled call for "T", or a call for "Other",
    // would make the list longer than two.
    QCOMPARE(recorder.names, QList<QByteArray>({"T", Sentinel}));
    QCOMPARE(recorder.contexts.first(), static_cast<void *>(&recorder));
    QVERIFY(recorder.threads.first() != QThread::currentThreadId());
}

// However a burst is folded, the last call comes after the last commit.
void KexStoreNotifyTest::burstEndsWithTheLastState()
{
    TestSession admin(1);
    // The temporary vector lives until the end of the full expression, so its data is valid
    // throughout the call. The table starts without rows, which makes the row count equal the
    // number of appends later.
    QCOMPARE(KEXSettingsCreateTable(admin.handle(), "T", 1, std::vector<int32_t>{KEX_TYPE_INT32}.data()),
             int32_t(KEX_OK));

    struct RowCounter
    {
        // The callback reads through a session of its own, apart from the admin session that is
        // appending on the test thread at the same time.
        TestSession reader {0};
        std::atomic<int> calls {0};
        std::atomic<uint32_t> lastRows {0};
        static void KEX_SETTINGS_CALL count(const char *name, void *context)
        {
            auto *self = static_cast<RowCounter *>(context);
            KEXHandle table = 0;
            uint32_t rows = 0;
            uint32_t columns = 0;
            // If the table can't be opened, rows stays 0, which can't be mistaken for the final
            // count. An opened table is released again in each call.
            if (KEXSettingsGetTable(self->reader.handle(), name, &table) == KEX_OK) {
                KEXSettingsTableGetDimensions(table, &rows, &columns);
                KEXSettingsTableDelete(table);
            }
            self->lastRows = rows;
            ++self->calls;
        }
    } counter;

    // Declared after the counter, so it is destroyed first: notifications stop while the
    // callback's context still exists.
    Notifications notifications(admin.handle());
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), "T", RowCounter::count, &counter),
             int32_t(KEX_OK));
    const int changes = 40;
    for (int32_t i = 0; i < changes; ++i) {
        const KEXSettingsCell cell = numberCell(i);
        QCOMPARE(KEXSettingsTableAppendRows(admin.handle(), "T", 1, 1, &cell), int32_t(KEX_OK));
    }
    // Only a call made after the 40th append can read 40 rows. If folding dropped that last call,
    // the value would stay lower and this would time out.
    QTRY_COMPARE(counter.lastRows.load(), uint32_t(changes));
    // Folding may merge commits into fewer calls, but 40 commits must never give more than 40
    // calls.
    QVERIFY(counter.calls <= changes);
}

void KexStoreNotifyTest::changeByAnotherProcess()
{
    TestSession admin(1);
    Notifications notifications(admin.handle());
    Recorder recorder;
    for (const char *name : {"NQ_HistoricalFlyers", Sentinel})
        QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), name, Recorder::record,
                                                                  &recorder),
                 int32_t(KEX_OK));

    QProcess tool;
    // The tool inherits this process's environment; here the test changes nothing in it, unlike in
    // replacedStoreIsFollowed().
    tool.start(KEX_SETTINGS_TOOL, {"add-flyer", "--title", "from another process"});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    // Creating the table and appending the row are two commits: one or two calls.
    // The sentinel, committed after them, marks when every call for them was made.
    QCOMPARE(writeNumber(admin.handle(), Sentinel, 1), int32_t(KEX_OK));
    QTRY_COMPARE(recorder.count(Sentinel), 1);
    // Kept because folding makes the number vary; the check after the deletion is relative to it.
    // With 1 call so far, the single commit of the deletion must bring it to 2, and with 2 calls
    // to 3.
    const int afterAdding = recorder.count("NQ_HistoricalFlyers");
    QVERIFY(afterAdding == 1 || afterAdding == 2);

    tool.start(KEX_SETTINGS_TOOL, {"delete", "NQ_HistoricalFlyers"});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    QCOMPARE(writeNumber(admin.handle(), Sentinel, 2), int32_t(KEX_OK));
    QTRY_COMPARE(recorder.count(Sentinel), 2);
    QCOMPARE(recorder.count("NQ_HistoricalFlyers"), afterAdding + 1);
}

void KexStoreNotifyTest::watchInAnotherProcess()
{
    QProcess watcher;
    // The second name has an apostrophe, a space and a two-byte UTF-8 character, so it also tests
    // that a name passes unchanged through the command line and the output.
    watcher.start(KEX_SETTINGS_TOOL, {"watch", "T", "it's \xc3\xa9"});
    QVERIFY(watcher.waitForStarted());
    QByteArray status;
    // Output can arrive in pieces and reading consumes it, so each retry appends to what came
    // before. Changes must wait for this message, as one made before the tool has registered would
    // go unreported.
    QTRY_VERIFY((status += watcher.readAllStandardError()).contains("watching 2 settings"));

    TestSession admin(1);
    QCOMPARE(createTextTable(admin.handle(), "T"), int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), "Unwatched", 1), int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), "it's \xc3\xa9", 1), int32_t(KEX_OK));
    QByteArray output;
    // The name written last doubles as the end mark here, in place of the sentinel.
    QTRY_VERIFY((output += watcher.readAllStandardOutput()).endsWith("it's \xc3\xa9\n"));
    // "T" may be printed once or twice, depending on folding; "Unwatched" must not appear at all.
    QVERIFY(output == "T\nit's \xc3\xa9\n" || output == "T\nT\nit's \xc3\xa9\n");

    // A Windows console program cannot be asked to stop from here.
    if (QSysInfo::kernelType() == "winnt") {
        watcher.kill();
        QVERIFY(watcher.waitForFinished(30000));
        return;
    }
    watcher.terminate();
    QVERIFY(watcher.waitForFinished(30000));
    // On Unix, terminate() sends SIGTERM. A process that died of the signal would count as
    // crashed, so this asks for a watcher that catches it and exits by itself with 0.
    QCOMPARE(watcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(watcher.exitCode(), 0);
}

void KexStoreNotifyTest::noneAfterUnregister()
{
    TestSession admin(1);
    Notifications notifications(admin.handle());
    Recorder recorder;
    for (const char *name : {"T", Sentinel})
        QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), name, Recorder::record,
                                                                  &recorder),
                 int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), "T", 1), int32_t(KEX_OK));
    // Waits for the first call, so that none is pending when the name is unregistered and the
    // count to be kept is exactly 1.
    QTRY_COMPARE(recorder.count("T"), 1);

    QCOMPARE(KEXSettingsUnRegisterChangeNotificationCallback(notifications.handle(), "T"), int32_t(KEX_OK));
    // Two more commits to "T", a write and a deletion, neither of which may raise the count.
    QCOMPARE(writeNumber(admin.handle(), "T", 2), int32_t(KEX_OK));
    QCOMPARE(KEXSettingsDelete(admin.handle(), "T"), int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), Sentinel, 1), int32_t(KEX_OK));
    QTRY_COMPARE(recorder.count(Sentinel), 1);
    QCOMPARE(recorder.count("T"), 1);
}

// A callback that runs while another thread unregisters its name finishes
// before the unregistering returns.
void KexStoreNotifyTest::unregisterWaitsForRunningCallback()
{
    struct Blocking
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
        bool finished = false;
        static void KEX_SETTINGS_CALL run(const char *, void *context)
        {
            auto *self = static_cast<Blocking *>(context);
            std::unique_lock<std::mutex> lock(self->mutex);
            self->entered = true;
            self->changed.notify_all();
            // Waiting gives up the mutex, so hasEntered() and the releasing code can take it. The
            // limit of 30 seconds keeps a failing run from blocking the library's thread forever.
            self->changed.wait_for(lock, std::chrono::seconds(30), [self] { return self->released; });
            self->finished = true;
        }
        bool hasEntered()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return entered;
        }
    } blocking;

    TestSession admin(1);
    Notifications notifications(admin.handle());
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), "T", Blocking::run, &blocking),
             int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), "T", 1), int32_t(KEX_OK));
    // The callback must already be running when the other thread unregisters; otherwise the
    // unregistering could come first and there would be nothing to wait for.
    QTRY_VERIFY(blocking.hasEntered());

    std::atomic<bool> returned {false};
    bool finishedWhenReturned = false;
    std::thread unregistering([&] {
        KEXSettingsUnRegisterChangeNotificationCallback(notifications.handle(), "T");
        std::lock_guard<std::mutex> lock(blocking.mutex);
        // Read straight after the call returns: had it returned while the callback was still
        // blocked, finished would be false here.
        finishedWhenReturned = blocking.finished;
        returned = true;
    });
    // Give a wrong implementation the chance to return early; a right one waits anyway.
    QTest::qWait(50);
    QVERIFY(!returned);
    {
        std::lock_guard<std::mutex> lock(blocking.mutex);
        // Set under the mutex, so the change can't slip in between the callback's check of the
        // condition and its going to sleep.
        blocking.released = true;
        blocking.changed.notify_all();
    }
    unregistering.join();
    // Needs no lock, since the thread that wrote it has been joined.
    QVERIFY(finishedWhenReturned);
}

void KexStoreNotifyTest::unregisterFromInsideCallback()
{
    struct SelfRemoving
    {
        // The callback receives only a name and its context, so the handle to act on has to travel
        // in the context.
        KEXHandle notifications = 0;
        std::atomic<int> calls {0};
        std::atomic<int32_t> result {-1};
        static void KEX_SETTINGS_CALL run(const char *name, void *context)
        {
            auto *self = static_cast<SelfRemoving *>(context);
            // Stored before calls is raised, so a test that has seen calls reach 1 can rely on the
            // result being there.
            self->result = KEXSettingsUnRegisterChangeNotificationCallback(self->notifications, name);
            ++self->calls;
        }
    } selfRemoving;

    TestSession admin(1);
    Notifications notifications(admin.handle());
    // Has to be set before registering, because the callback may run on the other thread from then
    // on.
    selfRemoving.notifications = notifications.handle();
    Recorder recorder;
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), "T", SelfRemoving::run,
                                                              &selfRemoving),
             int32_t(KEX_OK));
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), Sentinel, Recorder::record,
                                                              &recorder),
             int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), "T", 1), int32_t(KEX_OK));
    QTRY_COMPARE(selfRemoving.calls.load(), 1);
    QCOMPARE(selfRemoving.result.load(), int32_t(KEX_OK));

    QCOMPARE(writeNumber(admin.handle(), "T", 2), int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), Sentinel, 1), int32_t(KEX_OK));
    QTRY_COMPARE(recorder.count(Sentinel), 1);
    // The sentinel's call proves that the handle still works after the removal, and that the
    // second write to "T" was passed over.
    QCOMPARE(selfRemoving.calls.load(), 1);
}

// Stopping notifications from inside a callback neither deadlocks nor calls again.
void KexStoreNotifyTest::uninitFromInsideCallback()
{
    struct Stopping
    {
        KEXHandle notifications = 0;
        std::atomic<int> calls {0};
        std::atomic<int32_t> result {-1};
        static void KEX_SETTINGS_CALL run(const char *, void *context)
        {
            auto *self = static_cast<Stopping *>(context);
            self->result = KEXSettingsUninitNotifications(self->notifications);
            ++self->calls;
        }
    } stopping;

    TestSession admin(1);
    // A bare handle instead of Notifications, because the callback stops it and a destructor would
    // try to do so again.
    stopping.notifications = KEXSettingsInitNotifications(admin.handle());
    QVERIFY(stopping.notifications != 0);
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(stopping.notifications, "T", Stopping::run, &stopping),
             int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), "T", 1), int32_t(KEX_OK));
    QTRY_COMPARE(stopping.calls.load(), 1);
    QCOMPARE(stopping.result.load(), int32_t(KEX_OK));

    // A second handle sees the next changes; the stopped one calls nothing more.
    Notifications other(admin.handle());
    Recorder recorder;
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(other.handle(), Sentinel, Recorder::record, &recorder),
             int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), "T", 2), int32_t(KEX_OK));
    QCOMPARE(writeNumber(admin.handle(), Sentinel, 1), int32_t(KEX_OK));
    QTRY_COMPARE(recorder.count(Sentinel), 1);
    QCOMPARE(stopping.calls.load(), 1);
    // Stopping from inside the callback really retired the handle: it is now refused like one
    // stopped from outside.
    QCOMPARE(KEXSettingsUninitNotifications(stopping.notifications), int32_t(KEX_ERROR_INVALID_ARGUMENT));
}

// A log written in the store's folder wakes no watcher: it watches the
// store's own files, not the folder's every write. Idle, it sleeps too. A
// commit then wakes it, which shows that the thread counted is the watcher.
void KexStoreNotifyTest::otherFilesWakeNothing()
{
#ifndef Q_OS_LINUX
    QSKIP("counts the watcher thread's wake-ups in Linux's /proc/self/task");
#endif
    TestSession session(1);
    // Committed before the handle exists, so only the later write is counted for "T".
    QCOMPARE(writeNumber(session.handle(), "T", 0), int32_t(KEX_OK));
    const QStringList before = threadIds();
    Notifications notifications(session.handle());
    QVERIFY(notifications.handle() != 0);
    QStringList started = threadIds();
    // Leaves the threads that starting notifications added: with 100 and 101 before and 100, 101
    // and 102 after, 102 remains. Exactly one is required, or the thread to count would be
    // ambiguous.
    for (const QString &thread : before)
        started.removeAll(thread);
    QCOMPARE(started.size(), 1);
    const QString watcher = started.first();
    Recorder recorder;
    QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), "T", Recorder::record, &recorder),
             int32_t(KEX_OK));

    // Creating a file in the folder may wake it once; its writes must not.
    QFile log(m_store->directory() + QStringLiteral("/host.log"));
    // Unbuffered, so that each line below reaches the file as a write of its own instead of being
    // collected in memory.
    QVERIFY(log.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    // Settled: the thread sleeps until something happens to the store's files.
    QTRY_VERIFY(wakeUps(watcher) > 0);
    // Lets a wake-up caused by creating the log pass before the reference value is taken.
    QTest::qWait(20);
    const qint64 settled = wakeUps(watcher);
    for (int line = 0; line < 50; ++line) {
        log.write("a line of the host's log, in the store's folder\n");
        QTest::qWait(2); // time for a wake-up, were there one
    }
    log.close();
    // Compared for equality, as a single extra sleep and wake-up during the 50 writes would
    // already raise the count.
    QCOMPARE(wakeUps(watcher), settled);

    QCOMPARE(writeNumber(session.handle(), "T", 1), int32_t(KEX_OK));
    QTRY_COMPARE(recorder.count("T"), 1);
    QVERIFY(wakeUps(watcher) > settled);
}

// A store in a directory of another account (which could swap the store's
// files at will) gets no notifications; the failure names the directory,
// also as the general failure that clients report.
void KexStoreNotifyTest::foreignDirectoryIsNotWatched()
{
#ifndef Q_OS_UNIX
    QSKIP("directories of other accounts are made the POSIX way");
#else
    if (geteuid() != 0)
        QSKIP("giving a directory to another account needs root");
    const QByteArray directory = QFile::encodeName(m_store->directory());
    // Opened while the directory still belongs to this account, so the failure below comes from
    // starting notifications and not from opening the session.
    TestSession session(1);
    QCOMPARE(session.result(), int32_t(KEX_OK));
    QCOMPARE(chown(directory.constData(), 65534, 65534), 0);
    QCOMPARE(KEXSettingsInitNotifications(session.handle()), KEXHandle(0));
    // Asked for straight after the failure, with the general code, to see that the text names both
    // the directory and the owner's number.
    QCOMPARE(QByteArray(KEXSettingsGetErrorDescription(KEX_ERROR_GENERAL)),
             "the settings store's directory " + directory + " belongs to another account (user 65534)");
    // Given back to root, which this test runs as. The same session can then start notifications,
    // so the refusal depended on the owner alone and wasn't remembered.
    QCOMPARE(chown(directory.constData(), 0, 0), 0);
    Notifications notifications(session.handle());
    QVERIFY(notifications.handle() != 0);
#endif
}

// The store file replaced by rename under two sessions and a notification
// handle of this process: all of them move to the new file; the handle
// reports every registered name once, since which of them changed is not
// known, and then the new file's changes.
void KexStoreNotifyTest::replacedStoreIsFollowed()
{
#ifndef Q_OS_UNIX
    QSKIP("an open file is replaced the POSIX way");
#else
    TestSession admin(1);
    TestSession user(0);
    QCOMPARE(writeNumber(admin.handle(), "A", 1), int32_t(KEX_OK));
    Notifications notifications(admin.handle());
    Recorder recorder;
    for (const char *name : {"A", Sentinel})
        QCOMPARE(KEXSettingsRegisterChangeNotificationCallbackExt(notifications.handle(), name, Recorder::record,
                                                                  &recorder),
                 int32_t(KEX_OK));
    // Makes the second session read the old file before it is replaced, so that it too has
    // something to move away from.
    QVERIFY(exists(user.handle(), "A"));

    // In the store's own directory, so that the rename stays within one file system, where it
    // replaces the target in one step.
    const QString replacement = m_store->directory() + QStringLiteral("/replacement.db");
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points only the tool at the replacement; this process keeps its own environment and store
    // path.
    environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), replacement);
    tool.setProcessEnvironment(environment);
    tool.start(KEX_SETTINGS_TOOL, {"add-flyer", "--title", "in the replacement"});
    QVERIFY(tool.waitForFinished(30000));
    QCOMPARE(tool.exitCode(), 0);
    // The C function, because QFile::rename() refuses a target that already exists.
    QCOMPARE(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(m_store->path()).constData()), 0);

    // Nothing has written the sentinel so far, so this call can only come from the replacement.
    QTRY_COMPARE(recorder.count(Sentinel), 1);
    QCOMPARE(recorder.count("A"), 1);
    for (KEXHandle session : {admin.handle(), user.handle()}) {
        // "A" existed only in the old file and the flyers table only in the new one, so the pair
        // of checks tells which file a session reads.
        QVERIFY(!exists(session, "A"));
        QVERIFY(exists(session, "NQ_HistoricalFlyers"));
    }
    QCOMPARE(writeNumber(admin.handle(), Sentinel, 2), int32_t(KEX_OK));
    QTRY_COMPARE(recorder.count(Sentinel), 2);
    // The blanket report is made once: a normal commit to the new file is again reported under its
    // own name only.
    QCOMPARE(recorder.count("A"), 1);
#endif
}

QTEST_GUILESS_MAIN(KexStoreNotifyTest)
#include "tst_kexstorenotify.moc"
