// SPDX-License-Identifier: MIT
#pragma once

#include <QSortFilterProxyModel>
#include <QString>
#include <QThreadPool>
#include <QVector>

#include <atomic>
#include <memory>

class HistoryModel;

// The window's order and filter over a HistoryModel: newest first unless
// sorted otherwise (the Time column's first order is descending), narrowed by
// a filter text to the rows that a column's filter matches
// (HistoryModel::column(): title, a sub-item's text, a link's shown text or
// address), ignoring case. Sorted by the column's sort text, then by time,
// then in the published order, reversed as a whole for a descending order.
//
// Rows that the source inserts or removes are placed or taken where they
// belong, so that views keep their selection and scroll position. A new
// filter text is applied to the whole list in one layout change (persistent
// indexes follow their rows); over a long list its matches are found first
// on a thread of the model's own pool from a copy of the rows (shared, not
// copied), and texts that come meanwhile are taken, the latest only, after it.
//
// Threads: the GUI thread.
class HistoryFilterModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit HistoryFilterModel(HistoryModel *source, QObject *parent = nullptr);
    ~HistoryFilterModel() override;

    void setFilterText(const QString &text);
    QString filterText() const { return m_filterText; }
    // True while the matches of a filter text are being found.
    bool isUpdating() const { return m_job; }

Q_SIGNALS:
    // A filter text was applied.
    void arranged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void findMatches();
    void applyFilter(const QString &text, QVector<qint8> verdicts);

    HistoryModel *m_source;
    QString m_filterText;     // as set
    QString m_appliedText;    // what the rows are filtered by
    // Per source row for m_appliedText when its matches were found aside:
    // 1 taken, 0 not, -1 a row that came since (matched when asked).
    QVector<qint8> m_verdicts;
    quint64 m_sourceChanges = 0; // rows inserted, removed or reset: a job's copy is out of date
    bool m_job = false;
    std::shared_ptr<std::atomic<bool>> m_cancelled; // set when the model goes
    QThreadPool m_pool;
};
