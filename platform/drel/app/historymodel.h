// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractTableModel>
#include <QDateTime>
#include <QPersistentModelIndex>
#include <QStringList>
#include <QThreadPool>
#include <QVector>

#include <atomic>
#include <memory>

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

// One published entry as the window shows it, read in full when the list
// arrives. Its strings are shared with the published list (Qt's implicit
// sharing), so a row costs little beside it.
struct HistoryRow
{
    QVariant entry;       // the published entry
    QDateTime time;       // invalid when the entry has none
    qint64 timeKey = 0;   // for sorting: milliseconds since the epoch, the smallest for none
    QString id;
    QString title;
    QString iconPath;
    QStringList subItems;
    QVector<HistoryInfoLink> links;
    int linksLength = 0;  // characters of the links' shown texts: the widest are looked for among the longest
};
Q_DECLARE_TYPEINFO(HistoryInfoLink, Q_MOVABLE_TYPE);
Q_DECLARE_TYPEINFO(HistoryRow, Q_MOVABLE_TYPE);

// How the view sizes a column.
enum class HistoryColumnWidth {
    Stretch, // what the others leave
    Share,   // two fifths of what Time and Links leave
    Time,    // a wide time of the user's format
    Links,   // the widest row of link texts, up to a third of the view
};

// One column of the window, as the model, the proxy and the view read it.
struct HistoryColumn
{
    const char *title;           // the header, translated in the HistoryModel context
    Qt::Alignment alignment;
    Qt::TextElideMode elision;   // of a text wider than the cell
    HistoryColumnWidth width;
    Qt::SortOrder firstOrder;    // of the first click on the header
    QString (*sortText)(const HistoryRow &row);                 // null: by time alone
    bool (*matches)(const HistoryRow &row, const QString &text); // the filter, ignoring case; null: not searched
};

// The published "@NotificationsHistory:flyers" list as a table: one row per
// entry, in the list's order; the columns of HistoryModel::column(). Entries
// that are no history entry are left out, with a warning. Display texts are
// bounded (one line, at most a few hundred characters, a cut marked by one
// ellipsis) and tool tips plain text, so that a title of megabytes costs no
// more to draw than a short one.
//
// A republished list that shares entries with the shown one (equal in type
// and content, wherever they stand) changes the rows in place: entries gone
// become removed rows, new ones inserted rows, so that views keep their
// selection and scroll position; a list sharing nothing (a clear, another
// store) resets the model. A long list is read and compared on a thread of
// Qt's pool, and applied on the model's thread once done; lists that come
// meanwhile are taken, the latest only, after it.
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
        ChosenLinkRole,                   // int: the link Enter takes (settable on the Links column), -1 for none
    };

    explicit HistoryModel(QObject *parent = nullptr);
    ~HistoryModel() override;

    static const HistoryColumn &column(int column);

    // Takes the published value: at once when short, else once read off this thread.
    void setList(const QVariant &published);
    // True while a list given to setList is not shown yet.
    bool isUpdating() const { return m_job != nullptr; }

    const HistoryRow &row(int row) const { return m_rows.at(row); }
    // Every row, shared: for reading on another thread.
    QVector<HistoryRow> rows() const { return m_rows; }
    // The row of the entry with this id, or -1; looks from the newest.
    int rowOfId(const QString &id) const;
    // The link texts of the rows with the longest ones (by characters), at most count rows.
    QVector<QStringList> longestLinkTexts(int count) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // Around the change of the rows to a new list (a reset, or rows removed and inserted).
    void listAboutToChange();
    void listChanged(bool reset);

private:
    struct Update;
    void start(const QVariant &published);
    void finish(Update &update);
    void apply(Update &update);

    QVector<HistoryRow> m_rows;
    QPersistentModelIndex m_chosenRow; // of the chosen link
    int m_chosenLink = -1;
    const void *m_job = nullptr; // the list being read off this thread
    QVariant m_next;             // the list to take after it
    bool m_hasNext = false;
    std::shared_ptr<std::atomic<bool>> m_cancelled; // set when the model goes
    QThreadPool m_pool;          // reads long lists, one at a time; waited for when the model goes
};
