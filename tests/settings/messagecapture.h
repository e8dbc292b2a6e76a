/*
 * Swaps in a Qt message handler for the lifetime of an object and puts the former one back at the
 * end. Handlers are plain functions, so the static one reaches the object through a shared static
 * pointer; only one capture may therefore live at a time. A mutex guards the lines, since Qt may
 * log from other threads.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Records every Qt log line while it lives, as "debug: text", "warning: text",
// "critical: text", so that tests compare the exact lines, all of them.
class MessageCapture
{
public:
    MessageCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&MessageCapture::handler);
    }
    ~MessageCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    MessageCapture(const MessageCapture &) = delete;
    MessageCapture &operator=(const MessageCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static MessageCapture *&current()
    {
        static MessageCapture *capture = nullptr;
        return capture;
    }
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        // Indexed by QtMsgType, so the order must follow its values: debug is 0 and info, added
        // later, is 4.
        static const char *const names[] = {"debug", "warning", "critical", "fatal", "info"};
        MessageCapture *capture = current();
        if (!capture)
            return;
        QMutexLocker lock(&capture->m_mutex);
        capture->m_lines.append(QLatin1String(names[type]) + QLatin1String(": ") + text);
    }

    mutable QMutex m_mutex;
    QStringList m_lines;
    QtMessageHandler m_previous = nullptr;
};
