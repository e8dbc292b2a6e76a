// SPDX-License-Identifier: MIT
#include "hostlog.h"

#include <QAbstractEventDispatcher>
#include <QMessageLogContext>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace {

// "default", the category of plain qDebug() lines, as Qt compares it; our
// own text, since the caller's lives in a plugin that may be unloaded first.
const char DefaultCategory[] = "default";

// One line: formatted already (text), or to be formatted by the writer
// (message, type, and category null or DefaultCategory).
struct Entry
{
    QByteArray text;
    QString message;
    QtMsgType type = QtDebugMsg;
    const char *category = nullptr;
    bool deferred = false;
};

// The memory an entry holds while it waits: its record, its text's header and text.
qint64 heldBytes(const Entry &entry)
{
    const qint64 text = entry.deferred ? qint64(entry.message.size()) * 2 : qint64(entry.text.size());
    return qint64(sizeof(Entry) + sizeof(QArrayData)) + text;
}

// Whether the text lives in a buffer of its own that a copy keeps alive:
// not a literal, nor raw data of the caller's.
bool ownsItsBuffer(const QString &text)
{
    const QStringData *data = const_cast<QString &>(text).data_ptr();
    return !data->ref.isStatic() && data->offset == qptrdiff(sizeof(QStringData));
}

// As Qt's default handler writes it: its "%s\n" stops at a NUL.
void appendFormatted(std::string &out, QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return;
    const QByteArray line = formatted.toLocal8Bit();
    out.append(line.constData(), std::strlen(line.constData()));
    out.push_back('\n');
}

QByteArray formattedLine(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::string line;
    appendFormatted(line, type, context, message);
    return QByteArray(line.data(), int(line.size()));
}

// Whether a line formatted later, on the writer's thread, reads the same:
// not where the pattern (QT_MESSAGE_PATTERN; the host sets none of its own)
// shows the time, the thread or the stack. Lines with texts that their
// caller may free (file, function, another category's name) are formatted
// at once all the same.
bool patternIsDeferrable()
{
    const QByteArray pattern = qgetenv("QT_MESSAGE_PATTERN");
    for (const char *field : { "%{time", "%{threadid", "%{qthreadptr", "%{backtrace" }) {
        if (pattern.contains(field))
            return false;
    }
    return true;
}

} // namespace

struct HostLog::Private
{
    explicit Private(qint64 boundBytes)
        : bound(boundBytes)
        , hostThread(std::this_thread::get_id())
        , deferrable(patternIsDeferrable())
    {
    }

    void run();
    void handle(QtMsgType type, const QMessageLogContext &context, const QString &message);
    // Debug and info: queued, or dropped beyond the bound; handed over at once when handOverNow.
    void queue(Entry &&entry, bool handOverNow);
    // Warning and above, standard error's own text: queued past the bound, then waited for.
    void writeAndWait(QByteArray &&text);
    void handOverBatch();
    void waitForWriter(std::unique_lock<std::mutex> &lock, qint64 until);
    void push(Entry &&entry);
    void appendDroppedNote();

    const qint64 bound;
    const std::thread::id hostThread;
    const bool deferrable;
    QtMessageHandler previous = nullptr;
    QMetaObject::Connection passEnds;

    std::mutex mutex;
    std::condition_variable wake;     // the writer: a batch is handed over, or the end
    std::condition_variable progress; // the waiters: more is written
    std::deque<Entry> pending;        // logged, not yet taken by the writer
    qint64 pendingSize = 0;           // the memory they hold (heldBytes)
    qint64 queued = 0;                // heldBytes of every entry queued so far
    qint64 written = 0;               // of those written (or refused by standard error) so far
    qint64 dropped = 0;               // lines dropped since the last note
    bool handOver = false;
    bool stopping = false;
    std::thread writer;
};

namespace {

std::atomic<HostLog::Private *> s_log{ nullptr };
std::atomic<QtMessageHandler> s_previous{ nullptr }; // for a line in flight while the log ends

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (HostLog::Private *const d = s_log.load(std::memory_order_acquire))
        d->handle(type, context, message);
    else if (const QtMessageHandler previous = s_previous.load())
        previous(type, context, message);
}

} // namespace

void HostLog::Private::handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg) {
        writeAndWait(formattedLine(type, context, message));
        return;
    }
    const bool handOverNow = std::this_thread::get_id() != hostThread;
    Entry entry;
    if (deferrable && !context.file && !context.function && ownsItsBuffer(message)
        && (!context.category || std::strcmp(context.category, DefaultCategory) == 0)) {
        entry.message = message;
        entry.type = type;
        entry.category = context.category ? DefaultCategory : nullptr;
        entry.deferred = true;
        queue(std::move(entry), handOverNow);
        return;
    }
    entry.text = formattedLine(type, context, message);
    if (!entry.text.isEmpty())
        queue(std::move(entry), handOverNow);
}

void HostLog::Private::run()
{
    std::deque<Entry> batch;
    std::string out;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this]() { return stopping || (handOver && !pending.empty()); });
        if (pending.empty())
            return;
        batch.swap(pending);
        const qint64 size = pendingSize;
        pendingSize = 0;
        handOver = false;
        lock.unlock();
        // Written in pieces of about HandOverBytes, one write each; a refusing
        // standard error loses them as Qt's handler would.
        const auto writeOut = [&out]() {
            std::fwrite(out.data(), 1, out.size(), stderr);
            std::fflush(stderr);
            out.clear();
        };
        for (const Entry &entry : batch) {
            if (entry.deferred) {
                QMessageLogContext context;
                context.category = entry.category;
                appendFormatted(out, entry.type, context, entry.message);
            } else {
                out.append(entry.text.constData(), size_t(entry.text.size()));
            }
            if (out.size() >= size_t(HandOverBytes))
                writeOut();
        }
        if (!out.empty())
            writeOut();
        batch.clear();
        if (out.capacity() > size_t(2 * HandOverBytes))
            std::string().swap(out);
        lock.lock();
        written += size;
        progress.notify_all();
    }
}

void HostLog::Private::push(Entry &&entry)
{
    const qint64 size = heldBytes(entry);
    pending.push_back(std::move(entry));
    pendingSize += size;
    queued += size;
}

void HostLog::Private::appendDroppedNote()
{
    const QString text = QStringLiteral("drel-host: %1 log lines dropped: standard error was not read in time").arg(dropped);
    dropped = 0;
    Entry note;
    note.text = formattedLine(QtWarningMsg, QMessageLogContext(), text);
    push(std::move(note));
}

void HostLog::Private::queue(Entry &&entry, bool handOverNow)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (queued - written + heldBytes(entry) > bound) {
        ++dropped;
        return;
    }
    if (dropped > 0)
        appendDroppedNote();
    push(std::move(entry));
    if (handOverNow || pendingSize >= HandOverBytes) {
        handOver = true;
        wake.notify_one();
    }
}

void HostLog::Private::writeAndWait(QByteArray &&text)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (dropped > 0)
        appendDroppedNote();
    // A line the pattern leaves out is nothing to write, but waits for those before it.
    if (!text.isEmpty()) {
        Entry entry;
        entry.text = std::move(text);
        push(std::move(entry));
    }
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
        d->writeAndWait(QByteArray(text));
        return;
    }
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}
