// SPDX-License-Identifier: MIT
#include "historymodel.h"

#include "historyentrykeys.h"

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
#include <limits>

namespace {

const QString UnknownIconPath = QStringLiteral(":/status/status-unknown-16.png");
// More than any column shows: the view elides the rest, and laying out a
// text costs in proportion to its length (a 50 MB title took minutes).
const int MaxShownLength = 400;
// A tool tip is a label on the screen; beyond this it says that it stops.
const int MaxToolTipLength = 2000;

bool isHash(const QVariant &value)
{
    return value.userType() == QMetaType::QVariantHash || value.userType() == QMetaType::QVariantMap;
}

// The entry's time: a QDateTime, or ISO 8601 text (as JSON tools give it).
QDateTime readTime(const QVariant &value)
{
    if (value.userType() == QMetaType::QDateTime)
        return value.toDateTime();
    if (value.userType() == QMetaType::QString)
        return QDateTime::fromString(value.toString(), Qt::ISODate);
    return QDateTime();
}

// A list of a time, a main hash and any number of { "infolink": {...} }:
// checks the form and reads the time.
bool readShape(const QVariant &value, HistoryRow &row)
{
    if (value.userType() != QMetaType::QVariantList)
        return false;
    const QVariantList elements = value.toList();
    if (elements.size() < 2 || !isHash(elements.at(1)))
        return false;
    row.entry = value;
    row.time = readTime(elements.at(0));
    row.timeKey = row.time.isValid() ? row.time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    return true;
}

// The rest of an entry of the right shape.
void readEntry(HistoryRow &row)
{
    row.read = true;
    const QVariantList elements = row.entry.toList();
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
        if (link.contains(HistoryEntryKey::linkUrl())) {
            infoLink.target = link.value(HistoryEntryKey::linkUrl()).toString();
        } else if (link.contains(HistoryEntryKey::appPath())) {
            infoLink.target = link.value(HistoryEntryKey::appPath()).toString();
            infoLink.program = true;
        }
        if (!infoLink.target.isEmpty())
            row.links.append(infoLink);
    }
}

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
    path.replace(QLatin1String("%1"), QLatin1String("8"));
    static const QRegularExpression sized(QStringLiteral("^(.*-)\\d+\\.png$"));
    QIcon icon;
    const QRegularExpressionMatch match = sized.match(path);
    if (match.hasMatch()) {
        const QFileInfo named(path);
        const QString prefix = QFileInfo(match.captured(1)).fileName();
        static const QRegularExpression digits(QStringLiteral("^\\d+$"));
        const QFileInfoList siblings =
            QDir(named.path()).entryInfoList({ prefix + QStringLiteral("*.png") }, QDir::Files);
        for (const QFileInfo &sibling : siblings) {
            if (digits.match(sibling.completeBaseName().mid(prefix.size())).hasMatch())
                addPixmap(icon, sibling.filePath());
        }
    }
    if (icon.isNull())
        addPixmap(icon, path);
    return icon;
}

QIcon iconFor(const QString &path)
{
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

HistoryModel::HistoryModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

HistoryModel::~HistoryModel() = default;

void HistoryModel::setList(const QVariant &published)
{
    QVector<HistoryRow> rows;
    if (published.isValid() && published.userType() != QMetaType::QVariantList) {
        qWarning() << "HistoryDialog: the published history is no list:" << published.typeName();
    } else {
        const QVariantList entries = published.toList();
        rows.reserve(entries.size());
        for (int index = 0; index < entries.size(); ++index) {
            HistoryRow row;
            if (!readShape(entries.at(index), row)) {
                qWarning() << "HistoryDialog: entry" << index << "of the published history is no history entry";
                continue;
            }
            rows.append(std::move(row));
        }
    }
    beginResetModel();
    m_rows.swap(rows);
    endResetModel();
    // Freeing thousands of rows takes milliseconds that the repaint need not
    // wait for: the replaced rows go once the event loop is back.
    QMetaObject::invokeMethod(
        this, [rows]() { Q_UNUSED(rows) }, Qt::QueuedConnection);
}

const HistoryRow &HistoryModel::row(int row) const
{
    HistoryRow &shown = m_rows[row];
    if (!shown.read)
        readEntry(shown);
    return shown;
}

int HistoryModel::rowOfId(const QString &id) const
{
    // The list comes oldest first; what the user selected is most often near the newest.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (row(i).id == id)
            return i;
    }
    return -1;
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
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
    const HistoryRow &row = this->row(index.row());
    if (role == IdRole)
        return row.id;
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
        if (!row.time.isValid())
            break;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return QLocale().toString(row.time.toLocalTime(), QLocale::ShortFormat);
        if (role == Qt::ToolTipRole)
            return isoTime(row.time);
        break;
    case LinksColumn:
        if (role == LinkTextsRole)
            return shownLinkTexts(row.links);
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return shownLinkTexts(row.links).join(QStringLiteral(", "));
        if (role == LinkToolTipsRole) {
            QStringList tips;
            for (const HistoryInfoLink &link : row.links)
                tips.append(link.toolTip());
            return tips;
        }
        break;
    default:
        break;
    }
    return QVariant();
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::DisplayRole) {
        switch (section) {
        case TitleColumn: return tr("Notification");
        case DetailsColumn: return tr("Details");
        case TimeColumn: return tr("Time");
        case LinksColumn: return tr("Links");
        default: break;
        }
    }
    // The first click on Time shows the newest first, as the list opens.
    if (role == Qt::InitialSortOrderRole)
        return section == TimeColumn ? Qt::DescendingOrder : Qt::AscendingOrder;
    return QVariant();
}

HistoryFilterModel::HistoryFilterModel(HistoryModel *source, QObject *parent)
    : QSortFilterProxyModel(parent)
    , m_source(source)
{
    setSourceModel(source);
}

void HistoryFilterModel::setFilterText(const QString &text)
{
    if (text == m_filterText)
        return;
    m_filterText = text;
    invalidateFilter();
}

QVariant HistoryFilterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return m_source->headerData(section, orientation, role);
}

bool HistoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    Q_UNUSED(sourceParent)
    if (m_filterText.isEmpty())
        return true;
    const HistoryRow &row = m_source->row(sourceRow);
    if (row.title.contains(m_filterText, Qt::CaseInsensitive))
        return true;
    for (const QString &subItem : row.subItems) {
        if (subItem.contains(m_filterText, Qt::CaseInsensitive))
            return true;
    }
    for (const HistoryInfoLink &link : row.links) {
        if (link.shownText().contains(m_filterText, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool HistoryFilterModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    // By time, the rows need not be read in full.
    const bool byTime = left.column() == HistoryModel::TimeColumn;
    const HistoryRow &a = byTime ? m_source->timeRow(left.row()) : m_source->row(left.row());
    const HistoryRow &b = byTime ? m_source->timeRow(right.row()) : m_source->row(right.row());
    int order = 0;
    switch (left.column()) {
    case HistoryModel::TitleColumn:
        order = a.title.compare(b.title, Qt::CaseInsensitive);
        break;
    case HistoryModel::DetailsColumn:
        order = a.subItems.value(0).compare(b.subItems.value(0), Qt::CaseInsensitive);
        break;
    case HistoryModel::LinksColumn:
        order = (a.links.isEmpty() ? QString() : a.links.first().shownText())
                    .compare(b.links.isEmpty() ? QString() : b.links.first().shownText(), Qt::CaseInsensitive);
        break;
    default:
        break;
    }
    if (order != 0)
        return order < 0;
    // Equal texts, and the Time column: by time, then in the published order.
    if (a.timeKey != b.timeKey)
        return a.timeKey < b.timeKey;
    return left.row() < right.row();
}
