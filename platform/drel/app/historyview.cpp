// SPDX-License-Identifier: MIT
#include "historyview.h"

#include "historymodel.h"

#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

namespace {

const int IconSize = 24;
const int CellMargin = 4;
const int FittedRows = 1000;

int linkSpacing(const QFontMetrics &metrics)
{
    return 2 * metrics.horizontalAdvance(QLatin1Char(' '));
}

// Where each link text goes in a cell, left to right; a text that does not
// fit is elided, and those after it are left out. shown gets the drawn texts.
QVector<QRect> layoutLinks(const QRect &cell, const QFontMetrics &metrics, const QStringList &texts,
                           QStringList *shown = nullptr)
{
    QVector<QRect> rects;
    const int right = cell.right() - CellMargin;
    int x = cell.left() + CellMargin;
    for (const QString &text : texts) {
        if (x >= right)
            break;
        QString drawn = text;
        int width = metrics.horizontalAdvance(drawn);
        if (x + width > right) {
            drawn = metrics.elidedText(text, Qt::ElideRight, right - x);
            width = metrics.horizontalAdvance(drawn);
            if (drawn.isEmpty())
                break;
        }
        rects.append(QRect(x, cell.top(), width, cell.height()));
        if (shown)
            shown->append(drawn);
        x += width + linkSpacing(metrics);
    }
    return rects;
}

// Sub-items are often paths, whose ends say the most.
class DetailsDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

class LinkDelegate : public QStyledItemDelegate
{
public:
    explicit LinkDelegate(HistoryView *view)
        : QStyledItemDelegate(view)
        , m_view(view)
    {
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        cell.text.clear();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);

        QStringList shown;
        const QVector<QRect> rects =
            layoutLinks(option.rect, option.fontMetrics, index.data(HistoryModel::LinkTextsRole).toStringList(), &shown);
        if (rects.isEmpty())
            return;
        const QPalette::ColorGroup group = (option.state & QStyle::State_Active) ? QPalette::Active : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        painter->save();
        QFont font = option.font;
        font.setUnderline(true);
        painter->setFont(font);
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Link));
        for (int i = 0; i < rects.size(); ++i)
            painter->drawText(rects.at(i), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown.at(i));
        painter->restore();

        // Which link Enter takes, when the row has several.
        if (style && rects.size() > 1 && m_view->hasFocus() && m_view->currentIndex().row() == index.row()) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(option);
            focus.rect = rects.value(m_view->currentLink()).adjusted(-2, 2, 2, -2);
            focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
            style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        }
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QStringList texts = index.data(HistoryModel::LinkTextsRole).toStringList();
        return QSize(m_view->linksWidth(texts), option.fontMetrics.height() + 2 * CellMargin);
    }

private:
    HistoryView *m_view;
};

} // namespace

HistoryView::HistoryView(QWidget *parent)
    : QTreeView(parent)
{
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Every row is one line high: the view then lays out only the rows it shows.
    setUniformRowHeights(true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(IconSize, IconSize));
    setTextElideMode(Qt::ElideRight);
    setSortingEnabled(true);
    setMouseTracking(true);
    setItemDelegateForColumn(HistoryModel::DetailsColumn, new DetailsDelegate(this));
    setItemDelegateForColumn(HistoryModel::LinksColumn, new LinkDelegate(this));
    QHeaderView *header = this->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(40);
    header->setSortIndicatorShown(true);
}

void HistoryView::setModel(QAbstractItemModel *model)
{
    QTreeView::setModel(model);
    QHeaderView *header = this->header();
    header->setSectionResizeMode(HistoryModel::TitleColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(HistoryModel::DetailsColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(HistoryModel::TimeColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(HistoryModel::LinksColumn, QHeaderView::Fixed);
    updateColumnWidths();
}

int HistoryView::linksWidth(const QStringList &texts) const
{
    if (texts.isEmpty())
        return 0;
    const QFontMetrics metrics = fontMetrics();
    int width = 2 * CellMargin + 2 + linkSpacing(metrics) * (texts.size() - 1);
    for (const QString &text : texts)
        width += metrics.horizontalAdvance(text);
    return width;
}

void HistoryView::fitLinksColumn()
{
    // As Qt's own ResizeToContents does, the first rows stand for all:
    // measuring each of 100,000 would read each in full.
    const int rows = model() ? qMin(model()->rowCount(), FittedRows) : 0;
    // Link texts repeat ("Learn more"): each distinct one is measured once.
    QHash<QString, int> textWidths;
    const QFontMetrics metrics = fontMetrics();
    const int spacing = linkSpacing(metrics);
    int widest = 0;
    for (int row = 0; row < rows; ++row) {
        const QStringList texts = model()->index(row, HistoryModel::LinksColumn).data(HistoryModel::LinkTextsRole).toStringList();
        if (texts.isEmpty())
            continue;
        int width = 2 * CellMargin + 2 + spacing * (texts.size() - 1);
        for (const QString &text : texts) {
            auto it = textWidths.constFind(text);
            if (it == textWidths.constEnd())
                it = textWidths.insert(text, metrics.horizontalAdvance(text));
            width += it.value();
        }
        widest = qMax(widest, width);
    }
    m_widestLinks = widest;
    updateColumnWidths();
}

void HistoryView::updateColumnWidths()
{
    if (!model())
        return;
    QHeaderView *header = this->header();
    const QFontMetrics metrics = fontMetrics();
    const QFontMetrics headerMetrics = header->fontMetrics();
    // Room for the header's text and its sort indicator.
    const auto headerWidth = [&](int section) {
        return headerMetrics.horizontalAdvance(model()->headerData(section, Qt::Horizontal).toString()) + 32;
    };
    // A wide time of the user's format: two-digit day and month, late in the day.
    const QString wideTime = QLocale().toString(QDateTime(QDate(2024, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
    header->resizeSection(HistoryModel::TimeColumn,
                          qMax(metrics.horizontalAdvance(wideTime) + 4 * CellMargin, headerWidth(HistoryModel::TimeColumn)));
    const int linksCap = qMax(viewport()->width() / 3, headerWidth(HistoryModel::LinksColumn));
    header->resizeSection(HistoryModel::LinksColumn,
                          qBound(headerWidth(HistoryModel::LinksColumn), m_widestLinks, linksCap));
    // The notification takes what the details leave: their share of the rest.
    const int rest = viewport()->width() - header->sectionSize(HistoryModel::TimeColumn)
        - header->sectionSize(HistoryModel::LinksColumn);
    header->resizeSection(HistoryModel::DetailsColumn, qMax(header->minimumSectionSize(), rest * 2 / 5));
}

QRect HistoryView::linkRect(const QModelIndex &index, int link) const
{
    const QModelIndex cell = index.sibling(index.row(), HistoryModel::LinksColumn);
    const QVector<QRect> rects =
        layoutLinks(visualRect(cell), fontMetrics(), cell.data(HistoryModel::LinkTextsRole).toStringList());
    return rects.value(link);
}

int HistoryView::linkAt(const QPoint &pos, QModelIndex *index) const
{
    const QModelIndex cell = indexAt(pos);
    if (!cell.isValid() || cell.column() != HistoryModel::LinksColumn)
        return -1;
    const QVector<QRect> rects =
        layoutLinks(visualRect(cell), fontMetrics(), cell.data(HistoryModel::LinkTextsRole).toStringList());
    for (int i = 0; i < rects.size(); ++i) {
        if (rects.at(i).contains(pos)) {
            if (index)
                *index = cell;
            return i;
        }
    }
    return -1;
}

void HistoryView::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    const QModelIndex links = current.sibling(current.row(), HistoryModel::LinksColumn);
    const int count = links.isValid() ? links.data(HistoryModel::LinkTextsRole).toStringList().size() : 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (count > 0)
            Q_EMIT linkActivated(links, qMin(m_currentLink, count - 1));
        // Taken either way: passed on, it would press the dialog's default button.
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (count > 1) {
            const int step = (event->key() == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft) ? 1 : -1;
            m_currentLink = qBound(0, m_currentLink + step, count - 1);
            viewport()->update(visualRect(links));
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    QTreeView::keyPressEvent(event);
}

void HistoryView::mousePressEvent(QMouseEvent *event)
{
    QModelIndex index;
    const int link = event->button() == Qt::LeftButton ? linkAt(event->pos(), &index) : -1;
    QTreeView::mousePressEvent(event);
    m_pressedLink = link;
    m_pressedIndex = index;
    if (link >= 0)
        m_currentLink = link;
}

void HistoryView::mouseReleaseEvent(QMouseEvent *event)
{
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || m_pressedLink < 0)
        return;
    QModelIndex index;
    const int link = linkAt(event->pos(), &index);
    const int pressed = m_pressedLink;
    m_pressedLink = -1;
    // Pressed and released on the same link: a click.
    if (link == pressed && index == m_pressedIndex)
        Q_EMIT linkActivated(index, link);
}

void HistoryView::mouseMoveEvent(QMouseEvent *event)
{
    if (linkAt(event->pos()) >= 0)
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    QTreeView::mouseMoveEvent(event);
}

bool HistoryView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        QModelIndex index;
        const int link = linkAt(help->pos(), &index);
        if (link >= 0) {
            const QString tip = index.data(HistoryModel::LinkToolTipsRole).toStringList().value(link);
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(tip), viewport(), linkRect(index, link));
            return true;
        }
    }
    return QTreeView::viewportEvent(event);
}

void HistoryView::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    updateColumnWidths();
}

void HistoryView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (current.row() != previous.row())
        m_currentLink = 0;
    QTreeView::currentChanged(current, previous);
}
