// SPDX-License-Identifier: MIT
#include "historyfiltermodel.h"

#include "historymodel.h"

namespace {

// Fewer rows than this are matched at once; matching 100,000 takes tens of
// milliseconds (docs/performance.md), more than a keystroke may block.
const int SynchronousRows = 2000;

bool rowMatches(const HistoryRow &row, const QString &text)
{
    for (int column = 0; column < HistoryModel::ColumnCount; ++column) {
        const auto matches = HistoryModel::column(column).matches;
        if (matches && matches(row, text))
            return true;
    }
    return false;
}

} // namespace

HistoryFilterModel::HistoryFilterModel(HistoryModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
    , m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
    m_pool.setMaxThreadCount(1);
    // Connected before the proxy's own handlers, so that the verdicts follow
    // their rows before the proxy asks for those of the new ones.
    connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex &, int first, int last) {
        ++m_sourceChanges;
        if (!m_verdicts.isEmpty())
            m_verdicts.insert(first, last - first + 1, -1);
    });
    connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this, [this](const QModelIndex &, int first, int last) {
        ++m_sourceChanges;
        if (!m_verdicts.isEmpty())
            m_verdicts.remove(first, last - first + 1);
    });
    connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this]() {
        ++m_sourceChanges;
        m_verdicts.clear();
    });
    setSourceModel(source);
}

HistoryFilterModel::~HistoryFilterModel()
{
    m_cancelled->store(true);
    m_pool.waitForDone();
}

void HistoryFilterModel::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    findMatches();
}

void HistoryFilterModel::findMatches()
{
    if (m_filterText == m_appliedText)
        return;
    if (m_filterText.isEmpty() || m_source->rowCount() < SynchronousRows) {
        applyFilter(m_filterText, {});
        return;
    }
    if (m_job)
        return; // its end looks again
    m_job = true;
    m_pool.start([this, rows = m_source->rows(), text = m_filterText, changes = m_sourceChanges,
                  cancelled = m_cancelled]() mutable {
        QVector<qint8> verdicts(rows.size());
        for (int i = 0; i < rows.size() && !cancelled->load(); ++i)
            verdicts[i] = rowMatches(rows.at(i), text);
        rows = QVector<HistoryRow>(); // not shared any more when the source changes next
        if (cancelled->load())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, text, changes, verdicts = std::move(verdicts)]() mutable {
                m_job = false;
                if (text == m_filterText && changes == m_sourceChanges)
                    applyFilter(text, std::move(verdicts));
                else
                    findMatches(); // the text or the rows changed meanwhile
            },
            Qt::QueuedConnection);
    });
}

void HistoryFilterModel::applyFilter(const QString &text, QVector<qint8> verdicts)
{
    m_appliedText = text;
    m_verdicts = std::move(verdicts);
    // The whole list at once: invalidateFilter() would insert the rows that
    // come back run by run, each run a signal through the view.
    invalidate();
    Q_EMIT arranged();
}

bool HistoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent)
    if (m_appliedText.isEmpty())
        return true;
    const qint8 verdict = m_verdicts.value(sourceRow, -1);
    return verdict >= 0 ? verdict == 1 : rowMatches(m_source->row(sourceRow), m_appliedText);
}

bool HistoryFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const HistoryRow &a = m_source->row(left.row());
    const HistoryRow &b = m_source->row(right.row());
    const auto sortText = HistoryModel::column(left.column()).sortText;
    const int byText = sortText ? sortText(a).compare(sortText(b), Qt::CaseInsensitive) : 0;
    if (byText != 0)
        return byText < 0;
    if (a.timeKey != b.timeKey)
        return a.timeKey < b.timeKey;
    return left.row() < right.row();
}
