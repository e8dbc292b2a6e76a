// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

// What the differential targets compare: two values alike in every way a
// reader can tell (type, null texts, a time's zone and offset), and the log
// lines each reading wrote.

inline bool sameDateTime(const QDateTime &a, const QDateTime &b)
{
    return a.isValid() == b.isValid() && a.timeSpec() == b.timeSpec() && a.offsetFromUtc() == b.offsetFromUtc()
           && a == b && a.toString(Qt::ISODateWithMs) == b.toString(Qt::ISODateWithMs);
}

inline bool sameVariant(const QVariant &a, const QVariant &b)
{
    if (a.userType() != b.userType() || a.isValid() != b.isValid())
        return false;
    switch (a.userType()) {
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (!sameVariant(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash x = a.toHash();
        const QVariantHash y = b.toHash();
        if (x.size() != y.size())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            if (!y.contains(it.key()) || !sameVariant(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    case QMetaType::QString: {
        const QString x = a.toString();
        const QString y = b.toString();
        return x.isNull() == y.isNull() && x == y;
    }
    case QMetaType::QByteArray: {
        const QByteArray x = a.toByteArray();
        const QByteArray y = b.toByteArray();
        return x.isNull() == y.isNull() && x == y;
    }
    case QMetaType::QDateTime:
        return sameDateTime(a.toDateTime(), b.toDateTime());
    default:
        return a == b;
    }
}

// Collects the log lines written while it lives, with their levels.
class FuzzLogCapture
{
public:
    FuzzLogCapture()
    {
        lines().clear();
        capturing() = true;
    }
    ~FuzzLogCapture() { capturing() = false; }
    QStringList take()
    {
        capturing() = false;
        QStringList taken;
        taken.swap(lines());
        return taken;
    }

    // The message handler: collects while a capture lives, drops the rest.
    static void handler(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (capturing())
            lines().append(QString::number(int(type)) + QLatin1Char(' ') + message);
    }
    static void install() { qInstallMessageHandler(handler); }

private:
    static QStringList &lines()
    {
        static QStringList collected;
        return collected;
    }
    static bool &capturing()
    {
        static bool on = false;
        return on;
    }
};
