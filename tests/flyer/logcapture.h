#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every message-log line written while it lives, in order, as
// "debug: text", "warning: text", "critical: text". Single thread only.
class LogCapture
{
public:
    LogCapture()
    {
        collected().clear();
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const { return collected(); }

    static QString debug(const QString &text) { return QStringLiteral("debug: ") + text; }
    static QString critical(const QString &text) { return QStringLiteral("critical: ") + text; }

    // The tests check debug lines, whatever the machine's logging rules say.
    static void enableDebugLines(bool on)
    {
        QLoggingCategory::setFilterRules(on ? QStringLiteral("default.debug=true")
                                            : QStringLiteral("default.debug=false"));
    }

private:
    static QStringList &collected()
    {
        static QStringList lines;
        return lines;
    }

    static void handler(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        const char *kind = "other: ";
        switch (type) {
        case QtDebugMsg: kind = "debug: "; break;
        case QtInfoMsg: kind = "info: "; break;
        case QtWarningMsg: kind = "warning: "; break;
        case QtCriticalMsg: kind = "critical: "; break;
        case QtFatalMsg: kind = "fatal: "; break;
        }
        collected().append(QLatin1String(kind) + text);
    }

    QtMessageHandler m_previous = nullptr;
};
