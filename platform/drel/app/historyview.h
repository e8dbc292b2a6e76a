// SPDX-License-Identifier: MIT
#pragma once

#include "historymodel.h"

#include <QPersistentModelIndex>
#include <QTreeView>
#include <QVector>

// The history list: one line per entry (uniform row heights, so that only
// the rows in view are ever laid out), the Links column drawn by a delegate of
// its own: each link's text, underlined in the link colour, side by side,
// elided when they do not fit; on the current row the link Enter takes is
// framed. Columns are sized and elided as HistoryModel::column() says: Time
// and Links keep their width, the notification and its details share the
// rest, so both stay in view at any width.
//
// A link acts when clicked, or with Enter on its row (Left and Right choose
// among the row's links); the view reports it and leaves the acting to its
// owner. The model's Links column gives HistoryModel::LinkTextsRole,
// LinkToolTipsRole and ChosenLinkRole, and takes the chosen link through
// setData(ChosenLinkRole).
//
// Threads: the GUI thread.
class HistoryView : public QTreeView
{
    Q_OBJECT
public:
    explicit HistoryView(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

    // Where link number `link` of the row of index is drawn, in the
    // viewport's coordinates; empty when it is not drawn.
    QRect linkRect(const QModelIndex &index, int link) const;
    // The link at pos (viewport coordinates): its number, index set to its cell; -1 for none.
    int linkAt(const QPoint &pos, QModelIndex *index = nullptr) const;
    // The link of the current row that Enter acts on.
    int currentLink() const
    {
        return qMax(0, currentIndex().siblingAtColumn(HistoryModel::LinksColumn).data(HistoryModel::ChosenLinkRole).toInt());
    }

    // Sizes the Links column to the widest of these rows of link texts (the
    // longest of the list), up to a third of the view.
    void fitLinksColumn(const QVector<QStringList> &rows);
    // Around a change of the rows: the row at the top stays there, unless
    // the list was scrolled to its top.
    void rememberTopRow();
    void restoreTopRow();
    // The width of these link texts side by side, as the delegate draws them.
    int linksWidth(const QStringList &texts) const;

Q_SIGNALS:
    void linkActivated(const QModelIndex &index, int link);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;

private:
    void updateColumnWidths();

    int m_widestLinks = 0;
    QPersistentModelIndex m_topRow;
    int m_pressedLink = -1;
    QPersistentModelIndex m_pressedIndex;
};
