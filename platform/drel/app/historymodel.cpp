// SPDX-License-Identifier: MIT
#include "historymodel.h"

#include "historyentrykeys.h"
#include "valuechange.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QIcon>
#include <QLocale>
#include <QPixmap>
#include <QRegularExpression>
#include <QTextDocument>

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// Turns a published list of variants into table rows and presents them filtered and sorted.
// HistoryModel compares a new list with the rows shown and applies the difference as removed and
// inserted runs, or as a reset. HistoryFilterModel keeps two index maps over those rows and
// repeats the changes in its own row numbers. Both do long work in a one-thread pool on copies and
// bring the result back by a queued call, so rows and maps change only on the models' thread. The
// Columns table holds the rules for sorting, filtering and headers.
const QString UnknownIconPath = QStringLiteral(":/status/status-unknown-16.png");
// More than any column shows: the view elides the rest, and laying out a
// text costs in proportion to its length (a 50 MB title took minutes).
const int MaxShownLength = 400;
// A tool tip is a label on the screen; beyond this it says that it stops.
const int MaxToolTipLength = 2000;

// A map is accepted beside a hash because QVariant::toHash(), used by the readers below, converts
// it.
bool isHash(const QVariant &value)
{
    return value.userType() == QMetaType::QVariantHash || value.userType() == QMetaType::QVariantMap;
}

// The entry's time: a QDateTime, or ISO 8601 text (as JSON tools give it).
QDateTime readTime(const QVariant &value)
{
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime();
    // Text that does not parse gives an invalid time. The entry is kept all the same: readRow()
    // gives it the lowest sort key, and its Time cell stays empty.
    if (value.userType() == QMetaType::QString)
        return QDateTime::fromString(value.toString(), Qt::ISODate);
    return QDateTime();
}

// A list of a time, a main hash and any number of { "infolink": {...} }.
bool hasEntryShape(const QVariant &value)
{
    // The checks come before any element is read: readRow() and entryKey() use elements 0 and 1
    // without looking again, so only entries that passed here may reach them. The time is not
    // checked.
    if (value.userType() != QMetaType::QVariantList)
        return false;
    const QVariantList &elements = *static_cast<const QVariantList *>(value.constData());
    return elements.size() >= 2 && isHash(elements.at(1));
}

// An entry of the right shape, read in full.
HistoryRow readRow(const QVariant &value)
{
    HistoryRow row;
    row.entry = value;
    const QVariantList elements = value.toList();
    row.time = readTime(elements.at(0));
    // An entry without a valid time gets the lowest key, so it comes first in ascending order and
    // last when the newest are on top.
    row.timeKey = row.time.isValid() ? row.time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    const QVariantHash main = elements.at(1).toHash();
    row.id = main.value(HistoryEntryKey::id()).toString();
    row.title = main.value(HistoryEntryKey::value()).toString();
    row.iconPath = main.value(HistoryEntryKey::icon()).toString();
    const QVariantList subItems = main.value(HistoryEntryKey::subItems()).toList();
    row.subItems.reserve(subItems.size());
    for (const QVariant &subItem : subItems)
        row.subItems.append(subItem.toHash().value(HistoryEntryKey::subItemText()).toString());
    for (int i = 2; i < elements.size(); ++i) {
        const QVariantHash link = elements.at(i).toHash().value(HistoryEntryKey::infoLink()).toHash();
        HistoryInfoLink infoLink;
        infoLink.text = link.value(HistoryEntryKey::linkText()).toString();
        // The presence of the URL key decides, not its content: a link with an empty URL is not
        // read as a program even if it names one. It ends up without a target and is dropped
        // below.
        if (link.contains(HistoryEntryKey::linkUrl())) {
            infoLink.target = link.value(HistoryEntryKey::linkUrl()).toString();
        } else if (link.contains(HistoryEntryKey::appPath())) {
            infoLink.target = link.value(HistoryEntryKey::appPath()).toString();
            infoLink.program = true;
        }
        if (!infoLink.target.isEmpty()) {
            // A measure in characters for longestLinkTexts(): each link counts its text plus 2, so
            // links shown as "Open" and "Details" give 6 + 9 = 15. A row without usable links
            // stays at 0.
            row.linksLength += infoLink.shownText().size() + 2;
            row.links.append(infoLink);
        }
    }
    return row;
}

using DrelValues::held;

// The same value by the host's rule for a change of its variables: the same
// type and content all the way down (QVariant's own == converts, "1"
// equalling 1).
bool sameValue(const QVariant &a, const QVariant &b)
{
    return !DrelValues::isChange(a, b);
}

// A quick key of an entry for finding its equal: its title and id.
uint entryKey(const QVariant &entry)
{
    // Entries that are equal give equal keys, but not the other way round, so a hit still has to
    // be confirmed with sameValue().
    const QVariantList &elements = held<QVariantList>(entry);
    const QVariantHash main = elements.at(1).toHash();
    return qHash(main.value(HistoryEntryKey::value()).toString()) ^ qHash(main.value(HistoryEntryKey::id()).toString());
}

// More runs of removed or inserted rows than this, and one reset costs less
// than the signals that each run sends through the proxy and the view.
const int MaxRuns = 64;
// Fewer entries than this (old and new together) are read at once.
const int SynchronousEntries = 2000;

void addPixmap(QIcon &icon, const QString &path)
{
    const QPixmap pixmap(path);
    if (!pixmap.isNull())
        icon.addPixmap(pixmap);
}

// The icon at path together with the other sizes of its family
// (status-ok-8.png, status-ok-16.png, ...), so that the list shows a sharp
// image rather than the 8 px one scaled up. A path whose size was left open
// ("%1") takes the smallest one.
QIcon loadFamilyIcon(QString path)
{
    // The placeholder is filled in before the pattern is tried, so that such a path finds its
    // family as well.
    path.replace(QLatin1String("%1"), QLatin1String("8"));
    static const QRegularExpression sized(QStringLiteral("^(.*-)\\d+\\.png$"));
    QIcon icon;
    const QRegularExpressionMatch match = sized.match(path);
    if (match.hasMatch()) {
        const QFileInfo named(path);
        // For ":/status/status-unknown-16.png" the capture is ":/status/status-unknown-" and the
        // prefix "status-unknown-".
        const QString prefix = QFileInfo(match.captured(1)).fileName();
        static const QRegularExpression digits(QStringLiteral("^\\d+$"));
        const QFileInfoList siblings =
            QDir(named.path()).entryInfoList({ prefix + QStringLiteral("*.png") }, QDir::Files);
        for (const QFileInfo &sibling : siblings) {
            // The wildcard also finds longer names: with the prefix "status-ok-",
            // "status-ok-old-16.png" leaves "old-16", which is not all digits, and is passed over,
            // while "status-ok-16.png" leaves "16".
            if (digits.match(sibling.completeBaseName().mid(prefix.size())).hasMatch())
                addPixmap(icon, sibling.filePath());
        }
    }
    // Reached for a name without a size, and when no file of the family could be loaded.
    if (icon.isNull())
        addPixmap(icon, path);
    return icon;
}

QIcon iconFor(const QString &path)
{
    // Filled on first use, and the unknown icon is stored under the missing path too. So the
    // warning comes once per path rather than at every repaint, and an image added later under
    // that path is not picked up. QPixmap ties this to the GUI thread.
    static QHash<QString, QIcon> cache;
    auto it = cache.constFind(path);
    if (it != cache.constEnd())
        return it.value();
    QIcon icon = loadFamilyIcon(path);
    if (icon.isNull()) {
        qWarning() << "HistoryDialog: no image at" << path;
        icon = loadFamilyIcon(UnknownIconPath);
    }
    cache.insert(path, icon);
    return icon;
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

// One line of at most MaxShownLength characters; the text itself, shared, when it is one.
QString shownLine(const QString &text)
{
    // Only the first 400 characters are looked at, so the cost does not grow with the text. A text
    // of 401 characters gives 400 and an ellipsis; "a\nb" gives "a b".
    const QStringView head = QStringView(text).left(MaxShownLength);
    if (text.size() <= MaxShownLength && std::none_of(head.begin(), head.end(), isLineBreak))
        return text;
    QString line = head.toString();
    std::replace_if(line.begin(), line.end(), isLineBreak, QLatin1Char(' '));
    if (text.size() > MaxShownLength)
        line.append(QChar(0x2026));
    return line;
}

// Plain text, never taken for rich text, broken into lines by the tool tip.
QString plainToolTip(const QString &text)
{
    // Converting an empty text would still give paragraph markup, and with it an empty tool tip.
    if (text.isEmpty())
        return QString();
    const QString shown =
        text.size() > MaxToolTipLength ? text.left(MaxToolTipLength) + QChar(0x2026) : text;
    return Qt::convertFromPlainText(shown, Qt::WhiteSpaceNormal);
}

// The time with its UTC offset, as ISO 8601, in the user's zone; milliseconds only when there are some.
QString isoTime(const QDateTime &time)
{
    const QDateTime local = time.toLocalTime();
    // A local QDateTime is written as ISO 8601 without its offset, so it is converted to a fixed
    // offset first: 12:00 UTC in a zone two hours ahead reads 14:00:00+02:00.
    const QDateTime withOffset = local.toOffsetFromUtc(local.offsetFromUtc());
    return withOffset.toString(withOffset.time().msec() != 0 ? Qt::ISODateWithMs : Qt::ISODate);
}

QStringList shownLinkTexts(const QVector<HistoryInfoLink> &links)
{
    QStringList texts;
    texts.reserve(links.size());
    for (const HistoryInfoLink &link : links)
        texts.append(shownLine(link.shownText()));
    return texts;
}

} // namespace

// Falls back to the target when the link has no text of its own: for a program at "/opt/tool/run"
// that is "run", for a web link the whole address. Drawing, sorting, filtering and the width
// measure all use this text.
QString HistoryInfoLink::shownText() const
{
    if (!text.isEmpty())
        return text;
    return program ? QFileInfo(target).fileName() : target;
}

QString HistoryInfoLink::toolTip() const
{
    return program ? QObject::tr("Starts %1").arg(target) : target;
}

namespace {

QString titleText(const HistoryRow &row)
{
    return row.title;
}

QString firstSubItem(const HistoryRow &row)
{
    // value(0) gives an empty text for an entry without sub-items, so such entries sort together.
    return row.subItems.value(0);
}

QString firstLinkText(const HistoryRow &row)
{
    // Sorting looks at the first link only, while linkMatches() looks at all of them, and at their
    // targets too, so a row can match by an address that its cell does not show.
    return row.links.isEmpty() ? QString() : row.links.first().shownText();
}

bool titleMatches(const HistoryRow &row, const QString &text)
{
    return row.title.contains(text, Qt::CaseInsensitive);
}

bool subItemMatches(const HistoryRow &row, const QString &text)
{
    return std::any_of(row.subItems.cbegin(), row.subItems.cend(),
                       [&text](const QString &subItem) { return subItem.contains(text, Qt::CaseInsensitive); });
}

bool linkMatches(const HistoryRow &row, const QString &text)
{
    return std::any_of(row.links.cbegin(), row.links.cend(), [&text](const HistoryInfoLink &link) {
        return link.shownText().contains(text, Qt::CaseInsensitive) || link.target.contains(text, Qt::CaseInsensitive);
    });
}

const Qt::Alignment TextAlignment = Qt::AlignLeft | Qt::AlignVCenter;

// The columns, in the order of HistoryModel::Column.
const HistoryColumn Columns[HistoryModel::ColumnCount] = {
    { QT_TRANSLATE_NOOP("HistoryModel", "Notification"), TextAlignment, Qt::ElideRight, HistoryColumnWidth::Stretch,
      Qt::AscendingOrder, titleText, titleMatches },
    { QT_TRANSLATE_NOOP("HistoryModel", "Details"), TextAlignment, Qt::ElideRight, HistoryColumnWidth::Share,
      Qt::AscendingOrder, firstSubItem, subItemMatches },
    // The first click on Time shows the newest first, as the list opens.
    { QT_TRANSLATE_NOOP("HistoryModel", "Time"), TextAlignment, Qt::ElideRight, HistoryColumnWidth::Time,
      Qt::DescendingOrder, nullptr, nullptr },
    { QT_TRANSLATE_NOOP("HistoryModel", "Links"), TextAlignment, Qt::ElideRight, HistoryColumnWidth::Links,
      Qt::AscendingOrder, firstLinkText, linkMatches },
};

} // namespace

// A list read and compared against the rows shown.
struct HistoryModel::Update
{
    // For a change, rows runs parallel to inserted: rows[k] belongs at row inserted[k]. For a
    // reset it is the complete new content and the two index lists are not applied.
    QVector<HistoryRow> rows; // the new list's in its order for a reset, else those of inserted
    QVector<int> removed;     // rows shown that are gone, ascending
    QVector<int> inserted;    // rows of the new list that are new, ascending
    bool reset = false;
    QStringList warnings;

    // Static, and working only on its arguments, so that it can run in the pool while the model
    // goes on serving the view. Warnings are gathered here and logged by apply().
    static Update compute(QVector<HistoryRow> shown, const QVariant &published, const std::atomic<bool> &cancelled);
};

// Matches equal entries in three steps, from the top, from the bottom and by key in between, then
// derives the removed and inserted rows. Shown A B C D and published B C D E: neither end matches,
// the keys find B, C and D in rows 1 to 3, so row 0 is removed and row 3 inserted.
HistoryModel::Update HistoryModel::Update::compute(QVector<HistoryRow> shown, const QVariant &published,
                                                   const std::atomic<bool> &cancelled)
{
    Update update;
    QVariantList entries;
    // An invalid variant counts as an empty list, without a warning; only a value of another type
    // is reported.
    if (published.isValid() && published.userType() != QMetaType::QVariantList) {
        update.warnings.append(QStringLiteral("HistoryDialog: the published history is no list: %1")
                                   .arg(QString::fromLatin1(published.typeName())));
    } else {
        entries = published.toList();
    }
    QVector<int> positions; // of the entries that are history entries
    positions.reserve(entries.size());
    for (int index = 0; index < entries.size(); ++index) {
        if (hasEntryShape(entries.at(index)))
            positions.append(index);
        else
            update.warnings.append(
                QStringLiteral("HistoryDialog: entry %1 of the published history is no history entry").arg(index));
    }
    // From here on, new row numbers count only the accepted entries and reach the list through
    // positions. With a malformed entry 0 followed by two good ones, positions is {1, 2} and new
    // row 0 is entry 1.
    const int newCount = positions.size();
    const int oldCount = shown.size();

    // Which shown row each new entry is, -1 for a new one: the same entries
    // in the same order, found from both ends and then by a quick key.
    QVector<int> match(newCount, -1);
    int prefix = 0;
    while (prefix < newCount && prefix < oldCount && sameValue(shown.at(prefix).entry, entries.at(positions.at(prefix)))) {
        match[prefix] = prefix;
        ++prefix;
    }
    int suffix = 0;
    // The bounds leave out what the prefix took, so no row is matched twice. Shown A A and
    // published A: the prefix takes the first A, the suffix finds nothing left, and shown row 1 is
    // removed.
    while (suffix < newCount - prefix && suffix < oldCount - prefix
           && sameValue(shown.at(oldCount - 1 - suffix).entry, entries.at(positions.at(newCount - 1 - suffix)))) {
        match[newCount - 1 - suffix] = oldCount - 1 - suffix;
        ++suffix;
    }
    // Skipped when either side is used up: what is left is then purely inserted or purely removed.
    if (prefix + suffix < newCount && prefix + suffix < oldCount) {
        QMultiHash<uint, int> byKey;
        for (int i = prefix; i < oldCount - suffix; ++i)
            byKey.insert(entryKey(shown.at(i).entry), i);
        QVector<bool> used(oldCount, false);
        int last = prefix - 1;
        for (int i = prefix; i < newCount - suffix && !cancelled.load(); ++i) {
            const QVariant &entry = entries.at(positions.at(i));
            // The first unused equal entry after the last one matched keeps the order.
            int best = -1;
            for (auto it = byKey.constFind(entryKey(entry)); it != byKey.constEnd() && it.key() == entryKey(entry); ++it) {
                // Matches have to ascend, because rows are only removed and inserted, not moved.
                // An entry that now stands before one matched earlier therefore counts as removed
                // and inserted again.
                if (it.value() > last && !used.at(it.value()) && (best < 0 || it.value() < best)
                    && sameValue(shown.at(it.value()).entry, entry))
                    best = it.value();
            }
            if (best >= 0) {
                used[best] = true;
                match[i] = best;
                last = best;
            }
        }
    }

    QVector<bool> kept(oldCount, false);
    for (int i = 0; i < newCount; ++i) {
        if (match.at(i) >= 0)
            kept[match.at(i)] = true;
        else
            update.inserted.append(i);
    }
    for (int i = 0; i < oldCount; ++i) {
        if (!kept.at(i))
            update.removed.append(i);
    }
    // Counts groups of consecutive numbers: {2, 3, 7} has two. Each run costs one pair of begin
    // and end signals.
    const auto runs = [](const QVector<int> &rows) {
        int count = 0;
        for (int i = 0; i < rows.size(); ++i)
            count += i == 0 || rows.at(i) != rows.at(i - 1) + 1;
        return count;
    };
    // The first test also holds for an empty model, so the first list comes as a reset; the second
    // also holds for an empty new list. Publishing an equal list again meets neither, and no row
    // is touched.
    update.reset = update.removed.size() == oldCount || update.inserted.size() == newCount
        || runs(update.removed) + runs(update.inserted) > MaxRuns;
    // A reset takes every row; a change only the new ones (copies of the
    // kept ones would be freed on the model's thread).
    update.rows.reserve(update.reset ? newCount : update.inserted.size());
    for (int i = 0; i < newCount; ++i) {
        // Kept rows are taken over as already read, so even a reset reads only the new entries.
        if (update.reset && match.at(i) >= 0)
            update.rows.append(shown.at(match.at(i)));
        else if (match.at(i) < 0)
            update.rows.append(readRow(entries.at(positions.at(i))));
    }
    return update;
}

HistoryModel::HistoryModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_cancelled(std::make_shared<std::atomic<bool>>(false))
{
    // One thread is enough, since start() leaves at most one job at a time.
    m_pool.setMaxThreadCount(1);
}

HistoryModel::~HistoryModel()
{
    // The job calls back through a bare this, so it must have ended before the members go. The
    // flag shortens its search for matches, and a finish() already queued is dropped by Qt along
    // with the object.
    m_cancelled->store(true);
    m_pool.waitForDone();
}

const HistoryColumn &HistoryModel::column(int column)
{
    // Out of range numbers are clamped: -1 gives the first column. Callers for whom a negative
    // column means "unsorted" have to test for it before asking.
    return Columns[qBound(0, column, ColumnCount - 1)];
}

void HistoryModel::setList(const QVariant &published)
{
    // While a comparison runs, only the latest list is kept; those published in between are
    // skipped, as each list replaces the one before. The extra flag is needed because the waiting
    // value may itself be an invalid variant.
    if (m_job) {
        m_next = published;
        m_hasNext = true;
        return;
    }
    start(published);
}

void HistoryModel::start(const QVariant &published)
{
    const int entries = published.userType() == QMetaType::QVariantList ? held<QVariantList>(published).size() : 0;
    // The limit counts both sides, since both are compared: 1200 rows shown and 700 published are
    // handled at once, 1200 and 900 go to the pool.
    if (entries + m_rows.size() < SynchronousEntries) {
        Update update = Update::compute(m_rows, published, *m_cancelled);
        apply(update);
        return;
    }
    auto job = std::make_shared<Update>();
    // Only a mark that a job is under way. The shared pointer held by the task, and then by the
    // queued call, keeps the result alive until finish() is through with it.
    m_job = job.get();
    QVector<HistoryRow> shown = m_rows;
    const std::shared_ptr<std::atomic<bool>> cancelled = m_cancelled;
    m_pool.start([this, job, shown, list = published, cancelled]() mutable {
        *job = Update::compute(std::move(shown), list, *cancelled);
        // The shown rows are not shared any more once the update is applied.
        shown = QVector<HistoryRow>();
        list = QVariant();
        // The queued call brings the result to the model's thread, the only one that may touch
        // m_rows and emit model signals.
        if (!cancelled->load())
            QMetaObject::invokeMethod(this, [this, job]() { finish(*job); }, Qt::QueuedConnection);
    });
}

void HistoryModel::finish(Update &update)
{
    // Cleared before the result is applied, so that a list waiting in m_next can start a job of
    // its own below. The next comparison has to follow apply(), because it works against the rows
    // now shown.
    m_job = nullptr;
    apply(update);
    if (m_hasNext) {
        m_hasNext = false;
        QVariant next;
        next.swap(m_next);
        start(next);
    }
}

void HistoryModel::apply(Update &update)
{
    for (const QString &warning : qAsConst(update.warnings))
        qWarning().noquote() << warning;
    // Emitted even when nothing differs; listeners can rely on listChanged following each of
    // these, with the row signals in between.
    Q_EMIT listAboutToChange();
    if (update.reset) {
        beginResetModel();
        m_rows.swap(update.rows);
        // The choice belonged to a row number that may now stand for another entry.
        m_chosenLink = -1;
        endResetModel();
        // Freeing thousands of rows takes milliseconds that the repaint need not
        // wait for: the replaced rows go once the event loop is back.
        QMetaObject::invokeMethod(
            this, [rows = std::move(update.rows)]() { Q_UNUSED(rows) }, Qt::QueuedConnection);
    } else {
        // Runs of gone rows from the last, so that the earlier keep their place; then the new ones from the first.
        for (int end = update.removed.size(); end > 0;) {
            int begin = end - 1;
            while (begin > 0 && update.removed.at(begin - 1) == update.removed.at(begin) - 1)
                --begin;
            // For removed {2, 3, 7} this takes row 7 first, then rows 2 to 3. Begun from the
            // front, the first removal would have moved row 7 to 5.
            const int first = update.removed.at(begin);
            const int last = update.removed.at(end - 1);
            beginRemoveRows(QModelIndex(), first, last);
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
            endRemoveRows();
            end = begin;
        }
        for (int begin = 0; begin < update.inserted.size();) {
            int end = begin + 1;
            while (end < update.inserted.size() && update.inserted.at(end) == update.inserted.at(end - 1) + 1)
                ++end;
            // The numbers are positions in the finished list. With the gone rows out and the runs
            // taken in ascending order, everything before a run is already in place, so they can
            // be used as they stand.
            const int first = update.inserted.at(begin);
            const int last = update.inserted.at(end - 1);
            beginInsertRows(QModelIndex(), first, last);
            // Room for the whole run is made in one step and then filled by moving, so the rows
            // behind it shift once. All of it stays between begin and end, so no view reads the
            // blank rows.
            m_rows.insert(m_rows.begin() + first, last - first + 1, HistoryRow());
            // begin + i - first turns the row number back into the place in rows: with inserted
            // {4, 5, 9}, row 9 has begin 2 and comes from rows[2].
            for (int i = first; i <= last; ++i)
                m_rows[i] = std::move(update.rows[begin + i - first]);
            endInsertRows();
            begin = end;
        }
    }
    Q_EMIT listChanged(update.reset);
}

int HistoryModel::rowOfId(const QString &id) const
{
    // The list comes oldest first; what the user selected is most often near the newest.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i).id == id)
            return i;
    }
    return -1;
}

QVector<QStringList> HistoryModel::longestLinkTexts(int count) const
{
    // The longest few, kept in order in a vector of their own: nothing of
    // the list's size is allocated (and freed) on this thread per change.
    QVector<int> longest;
    longest.reserve(count + 1);
    const auto longer = [this](int a, int b) { return m_rows.at(a).linksLength > m_rows.at(b).linksLength; };
    for (int i = 0; i < m_rows.size(); ++i) {
        const int length = m_rows.at(i).linksLength;
        // Most rows end here: one without links, or one no longer than the shortest kept while the
        // selection is full, cannot enter it.
        if (length == 0 || (longest.size() == count && length <= m_rows.at(longest.last()).linksLength))
            continue;
        // Keeps the longest first, and the earlier row first among equals. With count 2 and
        // lengths 5, 9, 7, the selection goes from {0} to {1, 0} to {1, 2, 0}, and row 0 is
        // dropped again.
        longest.insert(std::upper_bound(longest.begin(), longest.end(), i, longer), i);
        if (longest.size() > count)
            longest.removeLast();
    }
    QVector<QStringList> texts;
    texts.reserve(longest.size());
    for (int row : qAsConst(longest))
        texts.append(shownLinkTexts(m_rows.at(row).links));
    return texts;
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : m_rows.size();
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const HistoryRow &row = m_rows.at(index.row());
    if (role == IdRole)
        return row.id;
    if (role == Qt::TextAlignmentRole)
        return int(column(index.column()).alignment);
    switch (index.column()) {
    case TitleColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return shownLine(row.title);
        if (role == Qt::ToolTipRole)
            return plainToolTip(row.title);
        if (role == Qt::DecorationRole)
            return iconFor(row.iconPath);
        break;
    case DetailsColumn:
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return shownLine(row.subItems.size() == 1 ? row.subItems.first() : row.subItems.join(QStringLiteral("; ")));
        if (role == Qt::ToolTipRole)
            return plainToolTip(row.subItems.join(QLatin1Char('\n')));
        break;
    case TimeColumn:
        // An entry whose time could not be read shows an empty cell.
        if (!row.time.isValid())
            break;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return QLocale().toString(row.time.toLocalTime(), QLocale::ShortFormat);
        if (role == Qt::ToolTipRole)
            return isoTime(row.time);
        break;
    case LinksColumn: {
        // With nothing chosen, the row of m_chosenRow is -1 and matches no row. The size test
        // keeps texts.at(chosen) below within the row's links.
        const int chosen = index.row() == m_chosenRow.row() && m_chosenLink < row.links.size() ? m_chosenLink : -1;
        if (role == LinkTextsRole)
            return shownLinkTexts(row.links);
        if (role == ChosenLinkRole)
            return chosen;
        if (role == Qt::DisplayRole)
            return shownLinkTexts(row.links).join(QStringLiteral(", "));
        if (role == Qt::AccessibleTextRole) {
            const QStringList texts = shownLinkTexts(row.links);
            if (chosen < 0)
                return texts.join(QStringLiteral(", "));
            return tr("%1; chosen link: %2").arg(texts.join(QStringLiteral(", ")), texts.at(chosen));
        }
        if (role == LinkToolTipsRole) {
            QStringList tips;
            for (const HistoryInfoLink &link : row.links)
                tips.append(link.toolTip());
            return tips;
        }
        break;
    }
    default:
        break;
    }
    return QVariant();
}

bool HistoryModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Nothing but the chosen link can be written. There is one choice for the whole table, so
    // choosing in one row drops the choice in another.
    if (role != ChosenLinkRole || !index.isValid() || index.row() >= m_rows.size())
        return false;
    const QModelIndex before = m_chosenRow.isValid() ? this->index(m_chosenRow.row(), LinksColumn) : QModelIndex();
    const int link = value.toInt();
    // A number outside the row's links clears the choice: with two links, 0 and 1 choose, while -1
    // and 2 clear. Whatever column the caller's index has, the choice is stored at the Links cell.
    m_chosenRow = link >= 0 && link < m_rows.at(index.row()).links.size() ? this->index(index.row(), LinksColumn)
                                                                         : QModelIndex();
    m_chosenLink = m_chosenRow.isValid() ? link : -1;
    // Both fields are set before the first signal, because a view may read the data back while
    // handling it. If the choice stays within one row, before equals the new cell and a single
    // signal is enough.
    if (before.isValid())
        Q_EMIT dataChanged(before, before, { ChosenLinkRole, Qt::AccessibleTextRole });
    if (m_chosenRow.isValid() && m_chosenRow != before)
        Q_EMIT dataChanged(m_chosenRow, m_chosenRow, { ChosenLinkRole, Qt::AccessibleTextRole });
    return true;
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount)
        return QVariant();
    // The table holds only the marked source text, so the title is translated when it is asked
    // for.
    if (role == Qt::DisplayRole)
        return tr(column(section).title);
    if (role == Qt::InitialSortOrderRole)
        return column(section).firstOrder;
    return QVariant();
}
