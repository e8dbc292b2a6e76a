// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Captures every Qt log line while it exists, as "debug: text",
// "warning: text", "critical: text" (info: "info: text"), so that tests can
// compare the exact lines and be sure no other line came. One at a time.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    // The lines of one level, without the level's name.
    QStringList lines(QtMsgType type) const
    {
        const QString prefix = levelName(type) + QLatin1String(": ");
        QStringList texts;
        for (const QString &line : lines()) {
            if (line.startsWith(prefix))
                texts.append(line.mid(prefix.size()));
        }
        return texts;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    static QString levelName(QtMsgType type)
    {
        switch (type) {
        case QtDebugMsg: return QStringLiteral("debug");
        case QtInfoMsg: return QStringLiteral("info");
        case QtWarningMsg: return QStringLiteral("warning");
        case QtCriticalMsg: return QStringLiteral("critical");
        case QtFatalMsg: return QStringLiteral("fatal");
        }
        return QStringLiteral("unknown");
    }
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (LogCapture *capture = s_current) {
            QMutexLocker locker(&capture->m_mutex);
            capture->m_lines.append(levelName(type) + QLatin1String(": ") + text);
        }
    }

    inline static LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
