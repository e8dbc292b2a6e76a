// SPDX-License-Identifier: MIT
#include "historyview.h"

#include "historymodel.h"

#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

namespace {

// Shows a list in a tree view whose Links column holds several clickable texts in one cell.
// Painting, hit testing and tool tips get their rectangles from the same layout function, so a
// link is clicked where it is drawn. The chosen link is kept in the model under ChosenLinkRole:
// keys, mouse presses and a change of the current row write it, and the delegate reads it back to
// draw the frame. The view only emits linkActivated and leaves the rest to the receiver. Column
// widths are worked out again when the model is set, the view is resized or the widest row of
// links changes.
const int IconSize = 24;
const int CellMargin = 4;

// The gap follows the font: with a space 4 pixels wide, links stand 8 pixels apart.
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
    // QRect::right() is left + width - 1, so a cell 200 wide at 0 gives 195 here. With a gap of 8,
    // a text of 80 goes at 4 and the next starts at 92; if that one needs 150, it is elided to at
    // most 103.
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
        // Grows in step with rects, so the same number means the same link in both; the caller
        // passes an empty list.
        if (shown)
            shown->append(drawn);
        x += width + linkSpacing(metrics);
    }
    return rects;
}

// Elides as the column's row of the table says.
class TextDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Replaces the mode that the view put into the option, which is one mode for all columns.
        option->textElideMode = HistoryModel::column(index.column()).elision;
    }
};

// Paints in two passes: the style draws the cell without text, then the links go on top. The view
// is its parent, so m_view stays valid as long as the delegate is used.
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
        // With the text left in, the style would draw it underneath the links.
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
        // The painter is shared with the other cells, so font and pen must be put back.
        painter->save();
        QFont font = option.font;
        font.setUnderline(true);
        painter->setFont(font);
        // A selected row is filled with the highlight colour, so its links take the text colour
        // meant for that background.
        painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Link));
        for (int i = 0; i < rects.size(); ++i)
            painter->drawText(rects.at(i), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown.at(i));
        painter->restore();

        // Which link Enter takes, on the current row: framed in the text's colour.
        const int chosen = index.data(HistoryModel::ChosenLinkRole).toInt();
        // The chosen number can lie beyond the drawn links when the cell is too narrow; no frame
        // is drawn then. Rows are compared, not indexes, because the current index may be in
        // another column.
        if (chosen >= 0 && chosen < rects.size() && m_view->currentIndex().row() == index.row()) {
            painter->save();
            painter->setPen(QPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text), 1));
            painter->setBrush(Qt::NoBrush);
            // A one-pixel pen draws the right and bottom edges one pixel outside the rectangle,
            // hence the uneven numbers. A text covering x 10 to 59 in a row covering y 0 to 23 is
            // framed from 8 to 61 and from 2 to 21: two pixels out at the sides, two in at top and
            // bottom.
            painter->drawRect(rects.at(chosen).adjusted(-2, 2, 1, -3));
            painter->restore();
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
    // Without tracking, moves arrive only while a button is held, and the cursor could not change
    // over a link.
    setMouseTracking(true);
    setItemDelegate(new TextDelegate(this));
    for (int column = 0; column < HistoryModel::ColumnCount; ++column) {
        // A delegate set for a column takes precedence over the general one set above.
        if (HistoryModel::column(column).width == HistoryColumnWidth::Links)
            setItemDelegateForColumn(column, new LinkDelegate(this));
    }
    QHeaderView *header = this->header();
    // Otherwise the last column would take the leftover width and override the size computed for
    // it.
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setMinimumSectionSize(40);
    header->setSortIndicatorShown(true);
}

void HistoryView::setModel(QAbstractItemModel *model)
{
    // The base class goes first: the header has sections to set modes on only once it knows the
    // model, which must have at least ColumnCount columns.
    QTreeView::setModel(model);
    QHeaderView *header = this->header();
    for (int column = 0; column < HistoryModel::ColumnCount; ++column)
        header->setSectionResizeMode(column, HistoryModel::column(column).width == HistoryColumnWidth::Stretch
                                                 ? QHeaderView::Stretch
                                                 : QHeaderView::Fixed);
    updateColumnWidths();
}

int HistoryView::linksWidth(const QStringList &texts) const
{
    if (texts.isEmpty())
        return 0;
    const QFontMetrics metrics = fontMetrics();
    // Mirrors layoutLinks, so a cell of this width elides nothing; the extra 2 makes up for
    // QRect::right() being one short. Texts of 50 and 30 with a gap of 8 give 8 + 2 + 8 + 80 = 98;
    // in such a cell the limit is 93 and the second text ends at 92.
    int width = 2 * CellMargin + 2 + linkSpacing(metrics) * (texts.size() - 1);
    for (const QString &text : texts)
        width += metrics.horizontalAdvance(text);
    return width;
}

void HistoryView::fitLinksColumn(const QVector<QStringList> &rows)
{
    // Link texts repeat ("Learn more"): each distinct one is measured once.
    QHash<QString, int> textWidths;
    const QFontMetrics metrics = fontMetrics();
    const int spacing = linkSpacing(metrics);
    int widest = 0;
    for (const QStringList &texts : rows) {
        if (texts.isEmpty())
            continue;
        // The same sum as in linksWidth; the two must change together.
        int width = 2 * CellMargin + 2 + spacing * (texts.size() - 1);
        for (const QString &text : texts) {
            auto it = textWidths.constFind(text);
            if (it == textWidths.constEnd())
                it = textWidths.insert(text, metrics.horizontalAdvance(text));
            width += it.value();
        }
        widest = qMax(widest, width);
    }
    // An unchanged maximum leaves the columns alone. With no links in any row it is 0, and the
    // column falls back to its header's width.
    if (widest == m_widestLinks)
        return;
    m_widestLinks = widest;
    updateColumnWidths();
}

void HistoryView::updateColumnWidths()
{
    // A resize can come before a model is set, and headerWidth below reads the model.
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
    // Time and Links first, then the share of what they leave.
    int rest = viewport()->width();
    for (int column = 0; column < HistoryModel::ColumnCount; ++column) {
        switch (HistoryModel::column(column).width) {
        case HistoryColumnWidth::Time:
            header->resizeSection(column, qMax(metrics.horizontalAdvance(wideTime) + 4 * CellMargin, headerWidth(column)));
            break;
        case HistoryColumnWidth::Links:
            // At most a third of the view, but never less than the header needs. In a view of 900
            // with a header of 80, links of 350 get 300 and links of 50 get 80; in a view of 210
            // the upper limit is raised from 70 to 80, so that the bounds stay in order.
            header->resizeSection(column, qBound(headerWidth(column), m_widestLinks,
                                                 qMax(viewport()->width() / 3, headerWidth(column))));
            break;
        default:
            // Goes on to the next column, past the subtraction below: the remaining kinds take no
            // part in rest yet.
            continue;
        }
        rest -= header->sectionSize(column);
    }
    // The notification takes what the details leave: their share of the rest.
    for (int column = 0; column < HistoryModel::ColumnCount; ++column) {
        // In a view of 1000 with 150 for Time and 250 for Links, rest is 600: a Share column gets
        // 240 and the stretched one fills the other 360. In a very narrow view rest can be
        // negative, and the minimum section size applies.
        if (HistoryModel::column(column).width == HistoryColumnWidth::Share)
            header->resizeSection(column, qMax(header->minimumSectionSize(), rest * 2 / 5));
    }
}

// Call before the rows change. The persistent index moves with its row when others are inserted or
// removed, and turns invalid when the row itself goes.
void HistoryView::rememberTopRow()
{
    // At the top, new rows come into view there; further down, what is in view stays.
    m_topRow = verticalScrollBar()->value() > 0 ? QPersistentModelIndex(indexAt(QPoint(0, 0))) : QPersistentModelIndex();
}

// Call after the change. It does nothing when no row was remembered or that row is gone, and it
// forgets the row, so a second call does not scroll.
void HistoryView::restoreTopRow()
{
    if (m_topRow.isValid())
        scrollTo(m_topRow, QAbstractItemView::PositionAtTop);
    m_topRow = QPersistentModelIndex();
}

QRect HistoryView::linkRect(const QModelIndex &index, int link) const
{
    const QModelIndex cell = index.sibling(index.row(), HistoryModel::LinksColumn);
    const QVector<QRect> rects =
        layoutLinks(visualRect(cell), fontMetrics(), cell.data(HistoryModel::LinkTextsRole).toStringList());
    // A number out of range, or a link left out for lack of room, gives a null rectangle.
    return rects.value(link);
}

// index is written only on a hit. The rectangles are as high as the row, so a point above or below
// the text still counts, while the gaps between links do not.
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
    // Without a current row this is invalid too, and count stays 0.
    const QModelIndex links = current.sibling(current.row(), HistoryModel::LinksColumn);
    const int count = links.isValid() ? links.data(HistoryModel::LinkTextsRole).toStringList().size() : 0;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (count > 0)
            Q_EMIT linkActivated(links, qBound(0, currentLink(), count - 1));
        // Taken either way: passed on, it would press the dialog's default button.
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (count > 1) {
            // The inequality works as an exclusive or: Right steps forward in a left-to-right
            // layout and back in a right-to-left one, and Left does the opposite.
            const int step = (event->key() == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft) ? 1 : -1;
            // Stops at the ends instead of wrapping: with three links and number 2 chosen, Right
            // gives 3, bounded to 2.
            model()->setData(links, qBound(0, currentLink() + step, count - 1), HistoryModel::ChosenLinkRole);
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
    // Looked up before the base class handles the press, which may change the current row. Any
    // other button gives -1 and so cancels a press still pending.
    const int link = event->button() == Qt::LeftButton ? linkAt(event->pos(), &index) : -1;
    QTreeView::mousePressEvent(event);
    m_pressedLink = link;
    m_pressedIndex = index;
    // Must come after the base class call: that can make the row current, and currentChanged then
    // resets the choice to 0.
    if (link >= 0)
        model()->setData(index, link, HistoryModel::ChosenLinkRole);
}

void HistoryView::mouseReleaseEvent(QMouseEvent *event)
{
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || m_pressedLink < 0)
        return;
    QModelIndex index;
    const int link = linkAt(event->pos(), &index);
    const int pressed = m_pressedLink;
    // The press is used up before the signal is sent, whatever the receiver does.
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
            // The tip is converted so that markup in it shows as plain characters; it hides once
            // the pointer leaves the link's rectangle.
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
    QTreeView::currentChanged(current, previous);
    // A newly entered row starts at its first link; moving between columns of one row keeps the
    // choice. An invalid previous index has row -1, so the first row to become current counts as
    // new.
    if (current.isValid() && current.row() != previous.row())
        model()->setData(current.sibling(current.row(), HistoryModel::LinksColumn), 0, HistoryModel::ChosenLinkRole);
}
