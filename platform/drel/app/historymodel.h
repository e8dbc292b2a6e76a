// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QVector>

// One info link of a history entry: a web address, or a program to start.
struct HistoryInfoLink
{
    QString text;   // the entry's link text; may be empty
    QString target; // the URL or the program's path
    bool program = false;

    // What the window shows: the text, else the program's file name or the address.
    QString shownText() const;
    QString toolTip() const;
};

// One published entry as the window shows it. Its strings are shared with
// the published list (Qt's implicit sharing), so a row costs little beside it.
struct HistoryRow
{
    QVariant entry;       // the published entry
    QDateTime time;       // invalid when the entry has none
    qint64 timeKey = 0;   // for sorting: milliseconds since the epoch, the smallest for none
    // Read from entry when first asked for (HistoryModel::row()).
    bool read = false;
    QString id;
    QString title;
    QString iconPath;
    QStringList subItems;
    QVector<HistoryInfoLink> links;
};

// The published "@NotificationsHistory:flyers" list as a table: one row per
// entry, in the list's order; the columns below. Entries that are no history
// entry are left out, with a warning. A new list has its times read at once
// (the list opens sorted by them) and the rest of each entry when a row is
// first shown, filtered or sorted by its texts: a change of thousands of
// entries then costs little more than the rows in view. Display texts are bounded (one line, at
// most a few hundred characters) and tool tips plain text, so that a title of
// megabytes costs no more to draw than a short one.
//
// Threads: the GUI thread.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { TitleColumn, DetailsColumn, TimeColumn, LinksColumn, ColumnCount };
    enum Role {
        LinkTextsRole = Qt::UserRole + 1, // QStringList: each link's shown text
        LinkToolTipsRole,                 // QStringList: each link's tool tip
        IdRole,                           // QString: the entry's "id"
    };

    explicit HistoryModel(QObject *parent = nullptr);
    ~HistoryModel() override;

    // Replaces the rows with those of the published value (a reset).
    void setList(const QVariant &published);

    // The row, read in full.
    const HistoryRow &row(int row) const;
    // The row with its time, perhaps not read further.
    const HistoryRow &timeRow(int row) const { return m_rows.at(row); }
    // The row of the entry with this id, or -1; looks from the newest.
    int rowOfId(const QString &id) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    mutable QVector<HistoryRow> m_rows; // rows are read in full on first use
};

// Newest first unless sorted otherwise (the Time column's first order is
// descending), narrowed by a filter text: rows whose title, a sub-item's text
// or a link's shown text contain it, ignoring case.
class HistoryFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit HistoryFilterModel(HistoryModel *source, QObject *parent = nullptr);

    void setFilterText(const QString &text);
    QString filterText() const { return m_filterText; }

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    HistoryModel *m_source;
    QString m_filterText;
};
