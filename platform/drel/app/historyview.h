// SPDX-License-Identifier: MIT
#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>
#include <QVector>

// The history list: one line per entry (uniform row heights, so that only
// the rows in view are ever laid out), the Links column drawn by a delegate of
// its own: each link's text, underlined in the link colour, side by side,
// elided when they do not fit. Time and Links keep their width, the
// notification and its details share the rest, so both stay in view at any
// width.
//
// A link acts when clicked, or with Enter on its row (Left and Right choose
// among the row's links); the view reports it and leaves the acting to its
// owner. The model's Links column gives HistoryModel::LinkTextsRole and
// LinkToolTipsRole.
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
    int currentLink() const { return m_currentLink; }

    // Sizes the Links column to the widest row of links among the first
    // rows shown, up to a third of the view; called when the list changes.
    void fitLinksColumn();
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
    int m_currentLink = 0;
    int m_pressedLink = -1;
    QPersistentModelIndex m_pressedIndex;
};
