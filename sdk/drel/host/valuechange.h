// SPDX-License-Identifier: MIT
#pragma once

// What counts as a change of a value (datapeer.h): the host's rule for its
// variables, which the host program's window also keeps rows by. Header-only
// and not installed: not part of the library's interface.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

namespace DrelValues {

// True when b differs from a in type or in content; lists, maps and hashes are
// compared element by element by the same rule. Two invalid values are equal.
// Two date-times differ in their instant or in their offset from UTC
// (09:12:00Z and 11:12:00+02:00 are two values, as their texts are).
// Thread contract: any thread.
inline bool isChange(const QVariant &a, const QVariant &b);

// The T that value holds, in place: value's type must be T.
template<typename T>
const T &held(const QVariant &value)
{
    return *static_cast<const T *>(value.constData());
}

namespace Detail {

template<typename Map>
bool isMapChange(const Map &a, const Map &b)
{
    if (a.size() != b.size())
        return true;
    if (a.isSharedWith(b))
        return false;
    for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.constEnd() || isChange(it.value(), other.value()))
            return true;
    }
    return false;
}

// Hashes built alike iterate alike: then each key's partner is found in
// step, without a look-up; keys are unique, so the same rule as above.
inline bool isHashChange(const QVariantHash &a, const QVariantHash &b)
{
    if (a.size() != b.size())
        return true;
    if (a.isSharedWith(b))
        return false;
    auto step = b.constBegin();
    for (auto it = a.constBegin(); it != a.constEnd(); ++it, ++step) {
        const auto other = step.key() == it.key() ? step : b.constFind(it.key());
        if (other == b.constEnd() || isChange(it.value(), other.value()))
            return true;
    }
    return false;
}

} // namespace Detail

inline bool isChange(const QVariant &a, const QVariant &b)
{
    // QVariant's own == converts between types ("1" equals 1), which would
    // swallow a change of type; compare types first, then content.
    if (a.userType() != b.userType())
        return true;
    if (!a.isValid())
        return false;
    // The published list is compared entry by entry at every republishing:
    // held values are compared in place, without copies.
    switch (a.userType()) {
    case QMetaType::QVariantList: {
        const QVariantList &x = held<QVariantList>(a);
        const QVariantList &y = held<QVariantList>(b);
        if (x.size() != y.size())
            return true;
        if (x.isSharedWith(y))
            return false;
        for (int i = 0; i < x.size(); ++i) {
            if (isChange(x.at(i), y.at(i)))
                return true;
        }
        return false;
    }
    case QMetaType::QVariantMap:
        return Detail::isMapChange(held<QVariantMap>(a), held<QVariantMap>(b));
    case QMetaType::QVariantHash:
        return Detail::isHashChange(held<QVariantHash>(a), held<QVariantHash>(b));
    case QMetaType::QString:
        return held<QString>(a) != held<QString>(b);
    case QMetaType::QDateTime: {
        // QDateTime's == compares instants only. The offset of a local or UTC
        // time follows from its instant; only then is it not asked for, as
        // the offset of a local time is worked out anew on every call.
        const QDateTime &x = held<QDateTime>(a);
        const QDateTime &y = held<QDateTime>(b);
        if (x != y)
            return true;
        const Qt::TimeSpec spec = x.timeSpec();
        return (spec != y.timeSpec() || spec == Qt::OffsetFromUTC || spec == Qt::TimeZone)
            && x.offsetFromUtc() != y.offsetFromUtc();
    }
    default:
        return !(a == b);
    }
}

} // namespace DrelValues
