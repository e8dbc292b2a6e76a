// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QStringList>
#include <QVariant>

// Expected history entries and their comparison, shared by the list tests.
namespace HistoryExpect {

// Stands in for the time of the rebuild at an entry's position 0.
inline QVariant rebuildTime()
{
    return QVariant();
}

inline QVariantHash mainHash(const QString &value, const QString &id, const QString &icon)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("id"), id}, {QStringLiteral("icon"), icon}};
}

inline QVariantHash withSubItem(QVariantHash main, const QString &text)
{
    main.insert(QStringLiteral("subitems"), QVariantList{QVariantHash{{QStringLiteral("column2"), text}}});
    return main;
}

inline QVariantHash urlLink(const QString &text, const QString &url)
{
    return {
        {QStringLiteral("infolink"),
         QVariantHash{{QStringLiteral("localizedInfoLinkText"), text}, {QStringLiteral("linkURL"), url}}}};
}

inline QVariantHash pathLink(const QString &text, const QString &path)
{
    return {
        {QStringLiteral("infolink"),
         QVariantHash{{QStringLiteral("localizedInfoLinkText"), text}, {QStringLiteral("appPath"), path}}}};
}

inline QVariant entry(const QVariant &time, const QVariantHash &main, const QVariantList &links = {})
{
    QVariantList result{time, main};
    for (const QVariant &link : links)
        result.append(link);
    return result;
}

// A canonical text of a value with its types, null texts marked, hash keys
// sorted: so that a mismatch shows where, and types and null-ness count.
inline QString render(const QVariant &v)
{
    switch (v.type()) {
    case QVariant::Invalid:
        return QStringLiteral("Invalid");
    case QVariant::List: {
        QStringList items;
        for (const QVariant &item : v.toList())
            items.append(render(item));
        return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case QVariant::Hash: {
        const QVariantHash hash = v.toHash();
        QStringList keys = hash.keys();
        keys.sort();
        QStringList items;
        for (const QString &key : keys)
            items.append(key + QStringLiteral(": ") + render(hash.value(key)));
        return QStringLiteral("{") + items.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    case QVariant::String: {
        const QString s = v.toString();
        return s.isNull() ? QStringLiteral("null") : QLatin1Char('"') + s + QLatin1Char('"');
    }
    case QVariant::DateTime: {
        const QDateTime t = v.toDateTime();
        return QStringLiteral("DateTime(")
            + (t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QStringLiteral("invalid"))
            + QStringLiteral(")");
    }
    default:
        return QString::fromLatin1(v.typeName()) + QLatin1Char('(') + v.toString() + QLatin1Char(')');
    }
}

// Replaces position 0 of every entry of actual whose expected counterpart
// holds rebuildTime() with rebuildTime(), after checking that it is a local
// date-time within [before, after]. False, with the reason, when one is not.
inline bool settleRebuildTimes(QVariantList &actual, const QVariantList &expected, const QDateTime &before,
                               const QDateTime &after, QString *why)
{
    for (int i = 0; i < actual.size() && i < expected.size(); ++i) {
        if (expected.at(i).toList().value(0).isValid())
            continue;
        QVariantList e = actual.at(i).toList();
        const QVariant time = e.value(0);
        const QDateTime t = time.toDateTime();
        if (time.type() != QVariant::DateTime || t.timeSpec() != Qt::LocalTime || t < before || t > after) {
            *why
                = QStringLiteral("entry %1 carries %2, not the time of the rebuild").arg(i).arg(render(time));
            return false;
        }
        e[0] = rebuildTime();
        actual[i] = e;
    }
    return true;
}

} // namespace HistoryExpect
