// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include <QAbstractEventDispatcher>
#include <QMessageLogContext>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

struct HostLog::Private
{
    explicit Private(qint64 boundBytes)
        : bound(boundBytes)
        , hostThread(std::this_thread::get_id())
    {
    }

    void run();
    // Debug and info: queued, or dropped beyond the bound; handed over at once when handOverNow.
    void queue(const QByteArray &line, bool handOverNow);
    // Warning and above, standard error's own text: queued past the bound, then waited for.
    void writeAndWait(const QByteArray &text);
    void handOverBatch();
    void waitForWriter(std::unique_lock<std::mutex> &lock, qint64 until);
    void appendDroppedNote();

    const qint64 bound;
    const std::thread::id hostThread;
    QtMessageHandler previous = nullptr;
    QMetaObject::Connection passEnds;

    std::mutex mutex;
    std::condition_variable wake;      // the writer: a batch is handed over, or the end
    std::condition_variable progress;  // the waiters: more is written
    std::string pending;               // logged, not yet taken by the writer
    qint64 queued = 0;                 // bytes queued so far
    qint64 written = 0;                // bytes written (or refused by standard error) so far
    qint64 dropped = 0;                // lines dropped since the last note
    bool handOver = false;
    bool stopping = false;
    std::thread writer;
};

namespace {

std::atomic<HostLog::Private *> s_log{ nullptr };
std::atomic<QtMessageHandler> s_previous{ nullptr }; // for a line in flight while the log ends

// As Qt's default handler writes it: its "%s\n" stops at a NUL.
QByteArray formattedLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return QByteArray();
    QByteArray line = formatted.toLocal8Bit();
    line.truncate(int(std::strlen(line.constData())));
    line.append('\n');
    return line;
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    HostLog::Private *const d = s_log.load(std::memory_order_acquire);
    if (!d) {
        if (const QtMessageHandler previous = s_previous.load())
            previous(type, context, message);
        return;
    }
    const QByteArray line = formattedLine(type, context, message);
    if (line.isNull())
        return;
    if (type == QtDebugMsg || type == QtInfoMsg)
        d->queue(line, std::this_thread::get_id() != d->hostThread);
    else
        d->writeAndWait(line);
}

} // namespace

void HostLog::Private::run()
{
    std::string batch;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this]() { return stopping || (handOver && !pending.empty()); });
        if (pending.empty())
            return;
        batch.swap(pending);
        handOver = false;
        lock.unlock();
        // One write for the batch; a refusing standard error loses it as Qt's handler would.
        std::fwrite(batch.data(), 1, batch.size(), stderr);
        std::fflush(stderr);
        const qint64 size = qint64(batch.size());
        batch.clear();
        if (batch.capacity() > size_t(2 * HandOverBytes))
            std::string().swap(batch); // a backlog's room is not kept
        lock.lock();
        written += size;
        progress.notify_all();
    }
}

void HostLog::Private::appendDroppedNote()
{
    const QString text = QStringLiteral("drel-host: %1 log lines dropped: standard error was not read in time").arg(dropped);
    dropped = 0;
    const QByteArray note = formattedLine(QtWarningMsg, QMessageLogContext(), text);
    pending.append(note.constData(), size_t(note.size()));
    queued += note.size();
}

void HostLog::Private::queue(const QByteArray &line, bool handOverNow)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (queued - written + line.size() > bound) {
        ++dropped;
        return;
    }
    if (dropped > 0)
        appendDroppedNote();
    pending.append(line.constData(), size_t(line.size()));
    queued += line.size();
    if (handOverNow || pending.size() >= size_t(HandOverBytes)) {
        handOver = true;
        wake.notify_one();
    }
}

void HostLog::Private::writeAndWait(const QByteArray &text)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (dropped > 0)
        appendDroppedNote();
    pending.append(text.constData(), size_t(text.size()));
    queued += text.size();
    waitForWriter(lock, queued);
}

void HostLog::Private::waitForWriter(std::unique_lock<std::mutex> &lock, qint64 until)
{
    if (written >= until)
        return;
    handOver = true;
    wake.notify_one();
    progress.wait(lock, [this, until]() { return written >= until; });
}

void HostLog::Private::handOverBatch()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (pending.empty() || handOver)
        return;
    handOver = true;
    wake.notify_one();
}

HostLog::HostLog(qint64 boundBytes)
{
    if (!qtWritesStandardError())
        return;
    d = std::make_unique<Private>(boundBytes);
    d->writer = std::thread([p = d.get()]() { p->run(); });
    // The end of each pass of the host's event loop hands its lines over.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance())
        d->passEnds = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock,
                                       [p = d.get()]() { p->handOverBatch(); });
    s_log.store(d.get(), std::memory_order_release);
    d->previous = qInstallMessageHandler(handleMessage);
    s_previous.store(d->previous);
}

HostLog::~HostLog()
{
    if (!d)
        return;
    QObject::disconnect(d->passEnds);
    flush();
    qInstallMessageHandler(d->previous);
    s_log.store(nullptr, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->dropped > 0)
            d->appendDroppedNote();
        d->stopping = true;
        d->wake.notify_one();
    }
    d->writer.join();
}

void HostLog::flush()
{
    Private *const d = s_log.load(std::memory_order_acquire);
    if (!d)
        return;
    std::unique_lock<std::mutex> lock(d->mutex);
    d->waitForWriter(lock, d->queued);
}

void HostLog::writeError(const QByteArray &text)
{
    if (Private *const d = s_log.load(std::memory_order_acquire)) {
        d->writeAndWait(text);
        return;
    }
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}
