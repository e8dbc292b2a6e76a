// SPDX-License-Identifier: MIT
#pragma once

// The output floor of the rebuild: the published list built from data
// already in memory, with the same shapes, strings and times as the list that
// readFlyersHistory builds, and nothing else. Taken apart from one published
// list; each build makes every entry anew: its own time (made from the parts
// the store's text spells, as the rows' reader makes it), its own texts (the
// title, the id, the values cut out of the body), the hashes and lists around
// them; the constant texts (keys, icon paths) are shared, as the list may
// share them.

#include "historyentrykeys.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantHash>
#include <QVariantList>

#include <algorithm>
#include <string>
#include <vector>

class OutputFloor
{
public:
    // Takes apart a list that readFlyersHistory published.
    explicit OutputFloor(const QVariantList &published)
    {
        m_entries.reserve(size_t(published.size()));
        for (const QVariant &element : published) {
            const QVariantList entry = element.toList();
            Entry e;
            const QDateTime time = entry.value(0).toDateTime();
            e.date = time.date();
            e.time = time.time();
            e.spec = time.timeSpec();
            e.offset = time.timeSpec() == Qt::OffsetFromUTC ? time.offsetFromUtc() : 0;
            const QVariantHash main = entry.value(1).toHash();
            e.title = text(main.value(HistoryEntryKey::value()).toString());
            const QString id = main.value(HistoryEntryKey::id()).toString();
            const int colon = id.indexOf(QLatin1Char(':'));
            e.tag = m_tags.size();
            for (int i = 0; i < m_tags.size(); ++i) {
                if (m_tags.at(i) == id.left(colon))
                    e.tag = i;
            }
            if (e.tag == m_tags.size())
                m_tags.append(id.left(colon));
            e.row = id.mid(colon + 1).toInt();
            const QString icon = main.value(HistoryEntryKey::icon()).toString();
            if (!m_icons.contains(icon))
                m_icons.insert(icon, icon);
            e.icon = m_icons.value(icon);
            e.hasSubItem = main.contains(HistoryEntryKey::subItems());
            if (e.hasSubItem)
                e.subItem = text(main.value(HistoryEntryKey::subItems())
                                     .toList()
                                     .value(0)
                                     .toHash()
                                     .value(HistoryEntryKey::subItemText())
                                     .toString());
            for (int i = 2; i < entry.size(); ++i) {
                const QVariantHash link = entry.at(i).toHash().value(HistoryEntryKey::infoLink()).toHash();
                const QString linkText = link.value(HistoryEntryKey::linkText()).toString();
                e.linkTextNull = linkText.isNull();
                e.linkText = text(linkText);
                if (link.contains(HistoryEntryKey::linkUrl())) {
                    e.hasUrl = true;
                    e.url = text(link.value(HistoryEntryKey::linkUrl()).toString());
                } else {
                    e.hasPath = true;
                    e.path = text(link.value(HistoryEntryKey::appPath()).toString());
                }
            }
            m_entries.push_back(std::move(e));
        }
    }

    // The list, built anew.
    QVariantList build() const
    {
        QVariantList flyers;
        flyers.reserve(int(m_entries.size()));
        for (const Entry &e : m_entries) {
            QVariantList entry;
            entry.reserve(4);
            entry.append(QVariant(QDateTime(e.date, e.time, e.spec, e.offset)));
            QVariantHash main;
            main.reserve(4);
            if (e.hasSubItem) {
                QVariantHash item;
                item.insert(HistoryEntryKey::subItemText(), qstring(e.subItem));
                main.insert(HistoryEntryKey::subItems(), QVariantList{QVariant(item)});
            }
            main.insert(HistoryEntryKey::value(), qstring(e.title));
            main.insert(HistoryEntryKey::id(), id(m_tags.at(e.tag), e.row));
            main.insert(HistoryEntryKey::icon(), e.icon);
            entry.append(main);
            if (e.hasUrl)
                entry.append(link(e, HistoryEntryKey::linkUrl(), e.url));
            if (e.hasPath)
                entry.append(link(e, HistoryEntryKey::appPath(), e.path));
            flyers.append(QVariant(entry));
        }
        return flyers;
    }

private:
    struct Entry
    {
        QDate date;
        QTime time;
        Qt::TimeSpec spec = Qt::LocalTime;
        int offset = 0;
        std::u16string title, subItem, url, path, linkText;
        int tag = 0;
        int row = 0;
        QString icon;
        bool hasSubItem = false, hasUrl = false, hasPath = false, linkTextNull = true;
    };

    static std::u16string text(const QString &value)
    {
        return std::u16string(reinterpret_cast<const char16_t *>(value.constData()), size_t(value.size()));
    }
    static QString qstring(const std::u16string &value)
    {
        return QString(reinterpret_cast<const QChar *>(value.data()), int(value.size()));
    }

    // tag:row in one allocation (rows count from 0).
    static QString id(const QString &tag, int row)
    {
        char16_t digits[12];
        int count = 0;
        unsigned value = unsigned(row);
        do {
            digits[count++] = char16_t(u'0' + value % 10);
            value /= 10;
        } while (value != 0);
        QString made(tag.size() + 1 + count, Qt::Uninitialized);
        QChar *out = std::copy(tag.constBegin(), tag.constEnd(), made.data());
        *out++ = QLatin1Char(':');
        while (count > 0)
            *out++ = QChar(digits[--count]);
        return made;
    }

    QVariant link(const Entry &e, const QString &key, const std::u16string &value) const
    {
        QVariantHash inner;
        inner.reserve(2);
        inner.insert(HistoryEntryKey::linkText(), e.linkTextNull ? QString() : qstring(e.linkText));
        inner.insert(key, qstring(value));
        QVariantHash outer;
        outer.insert(HistoryEntryKey::infoLink(), inner);
        return outer;
    }

    std::vector<Entry> m_entries;
    QStringList m_tags;
    QHash<QString, QString> m_icons;
};
