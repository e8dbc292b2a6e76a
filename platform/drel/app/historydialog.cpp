#include "historydialog.h"

#include "datapeer.h"
#include "historyentrykeys.h"
#include "linklauncher.h"
#include "pluginhost.h"

#include <QDateTime>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

// One info link of a history entry: a web address, or a program to start.
struct HistoryInfoLink
{
    QString text;   // the entry's link text; may be empty
    QString target; // the URL or the program's path
    bool program = false;
};

const VariableIdentifier HistoryDialog::FlyersVariable("@NotificationsHistory:flyers");
const VariableIdentifier HistoryDialog::VisibleVariable("@NotificationsHistory:visible");
const VariableIdentifier HistoryDialog::ClearTrigger("@NotificationsHistory:clear");
const VariableIdentifier HistoryDialog::ClearConfirmationShowTrigger("@NotificationsHistory\\ClearConfirmation:show");
const VariableIdentifier HistoryDialog::ClearConfirmationYesTrigger("@NotificationsHistory\\ClearConfirmation:onYes");
const VariableIdentifier HistoryDialog::ClearConfirmationNoTrigger("@NotificationsHistory\\ClearConfirmation:onNo");
const VariableIdentifier HistoryDialog::ElevationFailedTrigger("@NotificationsHistory\\Triggers:uac_elevation_failed");

namespace {

enum Column { TitleColumn, DetailsColumn, TimeColumn, LinksColumn, ColumnCount };

const QString UnknownIconPath = QStringLiteral(":/status/status-unknown-16.png");
const int IconSize = 24;

// What the dialog shows of one published entry.
struct ListEntry
{
    QString id;
    QString title;
    QString iconPath;
    QString details;
    QDateTime time;
    QList<HistoryInfoLink> links;
};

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

// A list of a time, a main hash and any number of { "infolink": {...} }.
bool readEntry(const QVariant &value, ListEntry &entry)
{
    if (value.userType() != QMetaType::QVariantList)
        return false;
    const QVariantList elements = value.toList();
    if (elements.size() < 2 || !isHash(elements.at(1)))
        return false;
    entry.time = readTime(elements.at(0));
    const QVariantHash main = elements.at(1).toHash();
    entry.id = main.value(HistoryEntryKey::id()).toString();
    entry.title = main.value(HistoryEntryKey::value()).toString();
    entry.iconPath = main.value(HistoryEntryKey::icon()).toString();
    QStringList details;
    for (const QVariant &subItem : main.value(HistoryEntryKey::subItems()).toList())
        details.append(subItem.toHash().value(HistoryEntryKey::subItemText()).toString());
    entry.details = details.join(QLatin1Char('\n'));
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
            entry.links.append(infoLink);
    }
    return true;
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

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

} // namespace

HistoryDialog::HistoryDialog(PlugInHost *host, LinkLauncher *launcher, QWidget *parent)
    : QDialog(parent)
    , m_host(host)
    , m_peer(host->createDataPeer())
    , m_desktopLauncher(launcher ? nullptr : new LinkLauncher)
    , m_launcher(launcher ? launcher : m_desktopLauncher.get())
{
    setWindowTitle(tr("Notifications history"));
    resize(800, 420);

    m_list = new QTreeWidget(this);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setColumnCount(ColumnCount);
    m_list->setHeaderLabels({ tr("Notification"), tr("Details"), tr("Time"), tr("Links") });
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setAlternatingRowColors(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setIconSize(QSize(IconSize, IconSize));
    m_list->setTextElideMode(Qt::ElideMiddle); // sub-items are often paths
    QHeaderView *header = m_list->header();
    header->setStretchLastSection(false);
    // Titles are what the user reads first; the sub-item text takes what is left.
    header->setSectionResizeMode(TitleColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(DetailsColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(TimeColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(LinksColumn, QHeaderView::ResizeToContents);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *clearButton = buttons->addButton(tr("Clear"), QDialogButtonBox::ActionRole);
    clearButton->setObjectName(QStringLiteral("clearButton"));
    clearButton->setAutoDefault(false);
    QPushButton *closeButton = buttons->addButton(QDialogButtonBox::Close);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(clearButton, &QPushButton::clicked, this, [this]() { m_peer->trigger(ClearTrigger, 0); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);

    m_peer->subscribe(FlyersVariable, this, "1onFlyersChanged(VariableIdentifier, QVariant)");
    m_peer->subscribe(ClearConfirmationShowTrigger, this, "1onClearConfirmationShow()");
    m_peer->subscribe(ElevationFailedTrigger, this, "1onElevationFailed()");
    showEntries(m_peer->value(FlyersVariable, QVariant()));
}

HistoryDialog::~HistoryDialog()
{
    if (m_confirmation)
        m_confirmation->done(QMessageBox::No);
    reportVisible(false);
    m_host->releaseDataPeer(m_peer);
}

void HistoryDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system (restoring a minimised
    // window); only showing and hiding the window count.
    if (!event->spontaneous())
        reportVisible(true);
}

void HistoryDialog::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous()) {
        if (m_confirmation)
            m_confirmation->done(QMessageBox::No);
        reportVisible(false);
    }
    QDialog::hideEvent(event);
}

void HistoryDialog::reportVisible(bool visible)
{
    if (visible == m_reportedVisible)
        return;
    m_reportedVisible = visible;
    m_peer->setValue(VisibleVariable, visible, 0);
}

void HistoryDialog::onFlyersChanged(VariableIdentifier identifier, QVariant value)
{
    Q_UNUSED(identifier)
    showEntries(value);
}

void HistoryDialog::showEntries(const QVariant &flyers)
{
    // The plugin republishes the whole list; keep the user's selection.
    const QTreeWidgetItem *current = m_list->currentItem();
    const QString currentId = current ? current->data(TitleColumn, Qt::UserRole).toString() : QString();
    m_list->clear();
    if (flyers.isValid() && flyers.userType() != QMetaType::QVariantList) {
        qWarning() << "HistoryDialog: the published history is no list:" << flyers.typeName();
        return;
    }
    const QVariantList entries = flyers.toList();
    // All rows go in at once, and the link widgets only then: a link widget
    // placed while rows are still being added lays out the whole list again
    // (its columns size to their contents), so each row would cost as much as
    // all rows before it.
    QList<QTreeWidgetItem *> items;
    QList<QList<HistoryInfoLink>> links;
    QTreeWidgetItem *selected = nullptr;
    items.reserve(entries.size());
    links.reserve(entries.size());
    for (int index = 0; index < entries.size(); ++index) {
        ListEntry entry;
        if (!readEntry(entries.at(index), entry)) {
            qWarning() << "HistoryDialog: entry" << index << "of the published history is no history entry";
            continue;
        }
        auto *item = new QTreeWidgetItem;
        item->setIcon(TitleColumn, iconFor(entry.iconPath));
        item->setText(TitleColumn, entry.title);
        item->setToolTip(TitleColumn, entry.title);
        item->setData(TitleColumn, Qt::UserRole, entry.id);
        item->setText(DetailsColumn, entry.details);
        item->setToolTip(DetailsColumn, entry.details);
        if (entry.time.isValid())
            item->setText(TimeColumn, entry.time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
        items.append(item);
        links.append(entry.links);
        if (!currentId.isEmpty() && entry.id == currentId)
            selected = item;
    }
    m_list->addTopLevelItems(items);
    for (int row = 0; row < items.size(); ++row) {
        if (!links.at(row).isEmpty())
            m_list->setItemWidget(items.at(row), LinksColumn, createLinks(links.at(row)));
    }
    if (selected)
        m_list->setCurrentItem(selected);
}

QWidget *HistoryDialog::createLinks(const QList<HistoryInfoLink> &links)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const HistoryInfoLink &link : links) {
        auto *button = new QToolButton(box);
        button->setObjectName(link.program ? QStringLiteral("programLink") : QStringLiteral("webLink"));
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        QString text = link.text;
        if (text.isEmpty())
            text = link.program ? QFileInfo(link.target).fileName() : link.target;
        button->setText(text);
        button->setToolTip(link.program ? tr("Starts %1").arg(link.target) : link.target);
        QFont font = button->font();
        font.setUnderline(true);
        button->setFont(font);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
        button->setPalette(palette);
        connect(button, &QToolButton::clicked, this, [this, link]() { activateLink(link); });
        layout->addWidget(button);
    }
    layout->addStretch();
    return box;
}

void HistoryDialog::activateLink(const HistoryInfoLink &link)
{
    // The links come from stored flyers: only web pages are opened, and a
    // program only from a full path, never looked up or run through a shell.
    if (link.program) {
        if (!QDir::isAbsolutePath(link.target)) {
            qCritical() << "HistoryDialog: not starting the info link's program, no absolute path:" << link.target;
            return;
        }
        if (!m_launcher->startProgram(link.target))
            qCritical() << "HistoryDialog: cannot start" << link.target;
        return;
    }
    const QUrl url(link.target);
    if (!isWebAddress(url)) {
        qCritical() << "HistoryDialog: not opening the info link, no web address:" << link.target;
        return;
    }
    if (!m_launcher->openUrl(url))
        qCritical() << "HistoryDialog: the desktop cannot open" << link.target;
}

void HistoryDialog::onClearConfirmationShow()
{
    // Asked again while the question is open (a second Clear): one question, one answer.
    if (m_confirmation) {
        m_confirmation->raise();
        m_confirmation->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, tr("Clear history"),
                                tr("Delete the whole notifications history? This cannot be undone."),
                                QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("clearConfirmation"));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    connect(box, &QMessageBox::finished, this, [this, box](int result) {
        if (box != m_confirmation)
            return;
        m_confirmation = nullptr;
        box->deleteLater();
        answerConfirmation(result == QMessageBox::Yes);
    });
    m_confirmation = box;
    box->open();
}

void HistoryDialog::answerConfirmation(bool yes)
{
    m_peer->trigger(yes ? ClearConfirmationYesTrigger : ClearConfirmationNoTrigger, 0);
}

void HistoryDialog::onElevationFailed()
{
    if (m_elevationMessage) {
        m_elevationMessage->raise();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Clear history"),
                                tr("The history was not cleared: administrator rights could not be obtained."),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("elevationFailedMessage"));
    connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    m_elevationMessage = box;
    box->open();
}
