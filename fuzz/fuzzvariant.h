// SPDX-License-Identifier: MIT
#pragma once

#include "fuzzinput.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QStringList>
#include <QTime>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <cstring>

// Builds a QVariant of any shape from fuzzer input: scalars of every type a
// QVariant converts from, texts that may spell numbers or ISO dates, and
// lists, hashes and maps nested a few levels, whose keys are mostly the
// ones the flyer record reads.
class FuzzVariantBuilder
{
public:
    // Keeps a reference, so input must outlive the builder. maxNodes is one budget for the
    // builder's whole life: it is not refilled between calls to any().
    explicit FuzzVariantBuilder(FuzzInput &input, int maxNodes = 400)
        : m_input(input)
        , m_nodesLeft(maxNodes)
    {
    }

    // Draws one byte to choose the kind, then whatever that kind needs. Containers call back into
    // any() with the depth they were given, so this function and list(), hash() and map() recurse
    // together, bounded by depth and by the node budget.
    QVariant any(int depth = 0)
    {
        // The budget is charged before any input is read: once it is spent, a call returns a null
        // variant and consumes no bytes.
        if (m_nodesLeft-- <= 0)
            return QVariant();
        const uint8_t kind = m_input.byte();
        switch (kind % 24) {
        case 0: return QVariant();
        case 1: return QVariant(m_input.flag());
        case 2: return QVariant(int(m_input.u32()));
        case 3: return QVariant(uint(m_input.u32()));
        case 4: return QVariant(qlonglong(quint64(m_input.u32()) << 32 | m_input.u32()));
        case 5: return QVariant(qulonglong(quint64(m_input.u32()) << 32 | m_input.u32()));
        case 6: return QVariant(number());
        case 7: return QVariant(float(number()));
        case 8:
        case 9:
        case 10: return QVariant(m_input.text(300));
        case 11: return QVariant(m_input.bytes(300));
        case 12: return QVariant(dateTime());
        case 13: return QVariant(QDate::fromJulianDay(qint64(int(m_input.u32()))));
        // Going through int makes the upper half of the drawn range negative, so days far before
        // the Julian epoch occur as well.
        case 14: return QVariant(QTime::fromMSecsSinceStartOfDay(int(m_input.u32() % 90000000)));
        // A day has 86400000 milliseconds, so draws from 86400000 to 89999999 give an invalid
        // QTime on purpose of range alone.
        case 15: return QVariant(QChar(m_input.u16()));
        case 16: return QVariant(QStringList{m_input.text(40), m_input.text(40)});
        case 17: return QVariant::fromValue(short(m_input.u16()));
        case 18: return QVariant::fromValue(char(m_input.byte()));
        case 19:
        // At depth 4 the container kinds fall back to a leaf. Starting from any(0), at most four
        // containers are nested: list(1), list(2), list(3), list(4), whose elements come from
        // any(4).
        case 20: return depth < MaxDepth ? QVariant(list(depth + 1)) : QVariant(m_input.text(20));
        case 21:
        case 22: return depth < MaxDepth ? QVariant(hash(depth + 1)) : QVariant(int(m_input.byte()));
        default: return depth < MaxDepth ? QVariant(map(depth + 1)) : QVariant();
        }
    }

    // The depth is that of the elements and is passed on unchanged; the caller has already added
    // one. A negative length means draw one, while 0 gives an empty list.
    QVariantList list(int depth, int length = -1)
    {
        if (length < 0)
            length = listLength();
        QVariantList result;
        // The budget is checked before each element because a nested element may use up the rest
        // of it. The list can therefore be shorter than length.
        for (int i = 0; i < length && m_nodesLeft > 0; ++i)
            result.append(any(depth));
        return result;
    }

    // Draws up to 9 entries. A repeated key replaces the earlier value, so the hash may hold fewer
    // entries than were drawn.
    QVariantHash hash(int depth)
    {
        QVariantHash result;
        const int count = m_input.byte() % 10;
        for (int i = 0; i < count && m_nodesLeft > 0; ++i)
            result.insert(key(), any(depth));
        return result;
    }

    // As hash(), but with at most 5 draws and the entries kept in key order.
    QVariantMap map(int depth)
    {
        QVariantMap result;
        const int count = m_input.byte() % 6;
        for (int i = 0; i < count && m_nodesLeft > 0; ++i)
            result.insert(key(), any(depth));
        return result;
    }

    // Lengths around the list form's 14 and a few far from it.
    int listLength()
    {
        const uint8_t choice = m_input.byte();
        if (choice < 128)
            return 14;
        // Gives 12 to 16: a choice of 130 gives 12 and 134 gives 16.
        if (choice < 200)
            return 12 + choice % 5;
        // Choices 200 to 255 wrap at 40: 200 gives 0, 239 gives 39 and 255 gives 15.
        return choice % 40;
    }

    QString key()
    {
        // "Type" differs from "type" only in case, so a lookup that ignored case would show up.
        static const char *const keys[] = {
            "version", "type", "importance", "familyId", "flags", "upstreamIdentifier", "content",
            "title", "message", "closeButtonText", "actionButtonText", "actionButtonContext", "action",
            "timestamp", "userSid", "Type", ""};
        const uint8_t choice = m_input.byte();
        // The modulo follows the table's size, so a key can be added without other changes. With
        // 17 keys, a choice of 36 gives index 2, "importance".
        if (choice < 240)
            return QString::fromLatin1(keys[choice % (sizeof keys / sizeof *keys)]);
        return m_input.text(20);
    }

    double number()
    {
        switch (m_input.byte() % 6) {
        case 0: return std::nan("");
        case 1: return INFINITY;
        case 2: return -INFINITY;
        case 3: return 1e300 * (m_input.flag() ? 1 : -1);
        // Cases 4 and 5 take 64 raw bits as a double, which reaches subnormals, both zeros and
        // NaNs with odd payloads. The copy by memcpy avoids the aliasing rules a pointer cast
        // would break.
        default: {
            quint64 bits = quint64(m_input.u32()) << 32 | m_input.u32();
            double value;
            std::memcpy(&value, &bits, sizeof value);
            return value;
        }
        }
    }

    QDateTime dateTime()
    {
        // Drawn before the kind, so the input is consumed even when the result is the invalid
        // QDateTime.
        const qint64 msecs = qint64(quint64(m_input.u32()) << 32 | m_input.u32());
        switch (m_input.byte() % 5) {
        case 0: return QDateTime();
        case 1: return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        // The offset runs from -100000 to 99999 seconds, past a full day (86400) either way.
        case 2: return QDateTime::fromMSecsSinceEpoch(msecs, Qt::OffsetFromUTC, int(m_input.u32() % 200000) - 100000);
        // The remainder keeps the sign of msecs and stays below 2^45 milliseconds, about 1115
        // years either side of 1970, in local time.
        case 3: return QDateTime::fromMSecsSinceEpoch(msecs % (1LL << 45));
        default: return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        }
    }

private:
    static constexpr int MaxDepth = 4;
    FuzzInput &m_input;
    int m_nodesLeft;
};
