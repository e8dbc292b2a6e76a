// SPDX-License-Identifier: MIT
#include "historydialog.h"

#include "datapeer.h"
#include "frameworkconstants.h"
#include "historyfiltermodel.h"
#include "historymodel.h"
#include "historyview.h"
#include "linklauncher.h"
#include "pluginhost.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHideEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

// Shows the published history in a window and carries the user's actions back to the plugin, all
// through one DataPeer. A published value goes to HistoryModel, through HistoryFilterModel and on
// to the view; listAboutToChange and listChanged frame each change, so that selection and scroll
// position carry over. updateState() alone chooses between the list and the state page, so a
// change of rows, filter or failure has to end there. Clearing is a conversation: a trigger goes
// out, a confirmation is asked for, one answer goes back. The destructor releases the peer last,
// since the steps before it still use it.
const VariableIdentifier HistoryDialog::FlyersVariable(HistoryDialogVariables::Flyers);
const VariableIdentifier HistoryDialog::VisibleVariable(HistoryDialogVariables::Visible);
const VariableIdentifier HistoryDialog::ClearTrigger(HistoryDialogVariables::Clear);
const VariableIdentifier HistoryDialog::ClearConfirmationShowTrigger(HistoryDialogVariables::ClearConfirmationShow);
const VariableIdentifier HistoryDialog::ClearConfirmationYesTrigger(HistoryDialogVariables::ClearConfirmationYes);
const VariableIdentifier HistoryDialog::ClearConfirmationNoTrigger(HistoryDialogVariables::ClearConfirmationNo);
const VariableIdentifier HistoryDialog::ElevationFailedTrigger(HistoryDialogVariables::ElevationFailed);

namespace {

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

// The longest rows of links, among which the widest is looked for.
const int LinkWidthCandidates = 32;

// Why the plugin did not start, for a person: the store, its file, the
// reason, from the first critical line that the plugin logged.
QString failureCause(const QString &line)
{
    if (line.contains(QLatin1String("Failed to delay load KEXSettings")))
        return HistoryDialog::tr("The settings library, which reads the settings store, was not found.");
    static const QRegularExpression initialize(QStringLiteral("failed to initialize.*text:(.*)$"));
    const QRegularExpressionMatch match = initialize.match(line);
    if (!match.hasMatch())
        return HistoryDialog::tr("The history plugin did not start.");
    QString reason = match.captured(1).simplified();
    if (!reason.endsWith(QLatin1Char('.')))
        reason.append(QLatin1Char('.'));
    const QString file = qEnvironmentVariable("KEX_SETTINGS_STORE");
    const QString store = file.isEmpty() ? HistoryDialog::tr("The settings store in its default place")
                                         : HistoryDialog::tr("The settings store \u201c%1\u201d").arg(file);
    // The store's own sentence names it once: "the settings store is busy",
    // "the settings store <path> is not a settings store".
    static const QLatin1String storeIs("the settings store is ");
    if (reason.startsWith(storeIs))
        return HistoryDialog::tr("%1 is %2").arg(store, reason.mid(storeIs.size()));
    const QString namedByPath = QStringLiteral("the settings store %1 ").arg(file);
    if (!file.isEmpty() && reason.startsWith(namedByPath))
        return HistoryDialog::tr("%1 %2").arg(store, reason.mid(namedByPath.size()));
    static const QLatin1String storeNamed("the settings store ");
    if (reason.startsWith(storeNamed))
        return reason.at(0).toUpper() + reason.mid(1);
    return HistoryDialog::tr("%1 cannot be used: %2").arg(store, reason);
}

// The icon named by the desktop entry: the icon theme's, else the PNGs of
// hicolor, the theme every theme inherits from, on the theme search paths
// (a platform without an icon theme, such as offscreen, looks in none).
QIcon applicationIcon(const QString &name)
{
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        return icon;
    for (const QString &folder : QIcon::themeSearchPaths()) {
        const QDir hicolor(folder + QStringLiteral("/hicolor"));
        for (const QString &size : hicolor.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString file = hicolor.filePath(size + QStringLiteral("/apps/") + name + QStringLiteral(".png"));
            if (QFileInfo::exists(file))
                icon.addFile(file);
        }
    }
    return icon;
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
    // The icon of the application's desktop entry, also in the window's title
    // bar and task bar (a program without one keeps Qt's default).
    if (!QGuiApplication::desktopFileName().isEmpty())
        setWindowIcon(applicationIcon(QGuiApplication::desktopFileName()));
    // The window's images come in the sizes of screens scaled 1x, 1.5x and 2x
    // (images/generate.cpp); without this Qt draws the 1x one scaled up.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    resize(800, 420);
    setMinimumSize(420, 240);

    m_filter = new QLineEdit(this);
    m_filter->setObjectName(QStringLiteral("filterField"));
    m_filter->setPlaceholderText(tr("Filter by title, details or link"));
    m_filter->setAccessibleName(tr("Filter notifications"));
    m_filter->setClearButtonEnabled(true);
    // Ctrl+F (the desktop's Find) goes to the filter, its text selected.
    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, m_filter, [this]() {
        m_filter->setFocus(Qt::ShortcutFocusReason);
        m_filter->selectAll();
    });

    m_model = new HistoryModel(this);
    m_filterModel = new HistoryFilterModel(m_model, this);
    m_view = new HistoryView(this);
    m_view->setObjectName(QStringLiteral("historyList"));
    m_view->setAccessibleName(tr("Notifications"));
    m_view->setModel(m_filterModel);
    m_view->sortByColumn(HistoryModel::TimeColumn, Qt::DescendingOrder);

    // In the list's place, looking like its empty area: what there is
    // instead, and for a failure the plugin's own line behind a button.
    auto *statePage = new QFrame(this);
    statePage->setObjectName(QStringLiteral("statePage"));
    statePage->setFrameShape(QFrame::StyledPanel);
    statePage->setBackgroundRole(QPalette::Base);
    statePage->setAutoFillBackground(true);
    m_stateLabel = new QLabel(statePage);
    m_stateLabel->setObjectName(QStringLiteral("stateLabel"));
    m_stateLabel->setAlignment(Qt::AlignCenter);
    m_stateLabel->setAccessibleName(tr("Notifications history state"));
    m_stateLabel->setTextFormat(Qt::PlainText);
    m_stateLabel->setWordWrap(true);
    m_detailsButton = new QPushButton(tr("Show details"), statePage);
    m_detailsButton->setObjectName(QStringLiteral("failureDetailsButton"));
    m_detailsButton->setAccessibleName(tr("Show the plugin's message"));
    m_detailsButton->setCheckable(true);
    m_detailsButton->setAutoDefault(false);
    m_detailsLabel = new QLabel(statePage);
    m_detailsLabel->setObjectName(QStringLiteral("failureDetails"));
    m_detailsLabel->setAccessibleName(tr("The plugin's message"));
    m_detailsLabel->setTextFormat(Qt::PlainText);
    m_detailsLabel->setWordWrap(true);
    m_detailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_detailsLabel->setVisible(false);
    connect(m_detailsButton, &QPushButton::toggled, this, [this](bool shown) {
        m_detailsLabel->setVisible(shown);
        m_detailsButton->setText(shown ? tr("Hide details") : tr("Show details"));
        m_detailsButton->setAccessibleName(shown ? tr("Hide the plugin's message") : tr("Show the plugin's message"));
    });
    auto *stateLayout = new QVBoxLayout(statePage);
    stateLayout->addStretch(1);
    stateLayout->addWidget(m_stateLabel);
    stateLayout->addWidget(m_detailsButton, 0, Qt::AlignHCenter);
    stateLayout->addWidget(m_detailsLabel);
    stateLayout->addStretch(1);
    m_statePage = statePage;

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(m_view);
    m_pages->addWidget(m_statePage);

    auto *buttons = new QDialogButtonBox(this);
    m_clearButton = buttons->addButton(tr("Clear"), QDialogButtonBox::ActionRole);
    m_clearButton->setObjectName(QStringLiteral("clearButton"));
    m_clearButton->setAccessibleName(tr("Clear history"));
    m_clearButton->setAutoDefault(false);
    QPushButton *closeButton = buttons->addButton(QDialogButtonBox::Close);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    closeButton->setAccessibleName(tr("Close"));
    connect(m_clearButton, &QPushButton::clicked, this, [this]() { m_peer->trigger(ClearTrigger, 0); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_filterModel->setFilterText(text);
        updateState();
    });
    m_filter->installEventFilter(this);
    connect(m_view, &HistoryView::linkActivated, this, &HistoryDialog::onLinkActivated);
    connect(m_model, &HistoryModel::listAboutToChange, this, [this]() {
        m_currentId = m_view->currentIndex().data(HistoryModel::IdRole).toString();
        m_view->rememberTopRow();
    });
    connect(m_model, &HistoryModel::listChanged, this, &HistoryDialog::onListChanged);
    connect(m_filterModel, &HistoryFilterModel::arranged, this, &HistoryDialog::updateState);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_filter);
    layout->addWidget(m_pages, 1);
    layout->addWidget(buttons);

    m_peer->subscribe(FlyersVariable, this, "1onFlyersChanged(VariableIdentifier, QVariant)");
    m_peer->subscribe(ClearConfirmationShowTrigger, this, "1onClearConfirmationShow()");
    m_peer->subscribe(ElevationFailedTrigger, this, "1onElevationFailed()");
    showEntries(m_peer->value(FlyersVariable, QVariant()));
}

HistoryDialog::~HistoryDialog()
{
    // done() emits finished at once, and its handler sends the No answer through m_peer, so this
    // has to come before the peer is released.
    if (m_confirmation)
        m_confirmation->done(QMessageBox::Cancel);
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
    // An open confirmation is answered with No before the window is reported hidden. Minimising
    // arrives as a spontaneous event and leaves both the question and the reported state alone.
    if (!event->spontaneous()) {
        if (m_confirmation)
            m_confirmation->done(QMessageBox::Cancel);
        reportVisible(false);
    }
    QDialog::hideEvent(event);
}

bool HistoryDialog::eventFilter(QObject *watched, QEvent *event)
{
    // Enter in the filter field goes on to the list, rather than to a button
    // of the dialog; Escape clears a filter first, as filter fields of the
    // desktop do, and closes the window only when there is none.
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            m_view->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (key == Qt::Key_Escape && !m_filter->text().isEmpty()) {
            m_filter->clear();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void HistoryDialog::reportVisible(bool visible)
{
    // Repeated reports are dropped, so the variable is written only on a change: a dialog
    // destroyed after it was hidden, or without having been shown, writes nothing here.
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
    // May return before the rows change: the model compares a long list in the background. What
    // depends on the new rows therefore belongs in onListChanged().
    m_model->setList(flyers);
}

void HistoryDialog::onListChanged(bool reset)
{
    // Rows inserted and removed keep the selection themselves; after a reset
    // the selection goes back to its entry, by "id".
    if (reset && !m_currentId.isEmpty()) {
        // The row is -1 when the entry is gone from the new list, and the selection is then not
        // set again. A source row has to be mapped before the view can use it, as the view only
        // knows the filter model's indexes.
        const int row = m_model->rowOfId(m_currentId);
        if (row >= 0)
            m_view->setCurrentIndex(m_filterModel->mapFromSource(m_model->index(row, HistoryModel::TitleColumn)));
    }
    m_currentId.clear();
    // The model ranks rows by number of characters, but the column needs the widest in pixels, and
    // a shorter text can be drawn wider. So the view gets several candidates to choose from rather
    // than just the longest.
    m_view->fitLinksColumn(m_model->longestLinkTexts(LinkWidthCandidates));
    m_view->restoreTopRow();
    updateState();
}

void HistoryDialog::showPluginFailure(const QString &cause)
{
    // Only the first line is kept: "a\nb" gives "a". It can end up empty, in which case the
    // failure is still shown but without the details button.
    m_pluginFailure = cause.section(QLatin1Char('\n'), 0, 0).trimmed();
    m_failed = true;
    updateState();
}

void HistoryDialog::updateState()
{
    // Counts the model's rows, not the filtered ones: Clear concerns the whole history and stays
    // enabled when the filter hides every row. A failure replaces the list only when there are no
    // rows; with rows present the list stays and only Clear is disabled.
    const bool empty = m_model->rowCount() == 0;
    m_clearButton->setEnabled(!empty && !m_failed);
    m_filter->setEnabled(!empty);
    QString state;
    const bool failureShown = empty && m_failed;
    if (failureShown)
        state = tr("The notifications history cannot be shown.") + QLatin1Char('\n') + failureCause(m_pluginFailure);
    else if (empty)
        state = tr("No notifications");
    else if (m_filterModel->rowCount() == 0 && !m_filterModel->isUpdating())
        state = tr("No notifications match \u201c%1\u201d").arg(m_filterModel->filterText());
    m_stateLabel->setText(state);
    m_detailsLabel->setText(m_pluginFailure);
    const bool details = failureShown && !m_pluginFailure.isEmpty();
    m_detailsButton->setVisible(details);
    // Unchecking also hides the details label, so a later failure starts with its details folded
    // away.
    if (!details)
        m_detailsButton->setChecked(false);
    // An empty state text is the sign that the list itself is to be shown.
    m_pages->setCurrentWidget(state.isEmpty() ? static_cast<QWidget *>(m_view) : m_statePage);
}

void HistoryDialog::completeLayout()
{
    // Layout requests are posted events; the list's item layout and its
    // scroll bars follow from them and from its own delayed layout.
    QCoreApplication::sendPostedEvents();
    m_view->doItemsLayout();
    QCoreApplication::sendPostedEvents();
}

void HistoryDialog::onLinkActivated(const QModelIndex &index, int link)
{
    // The index belongs to the filter model, whose row numbers differ from the model's as soon as
    // the list is sorted or filtered; used unmapped, it would open another entry's link.
    const QModelIndex source = m_filterModel->mapToSource(index);
    if (!source.isValid())
        return;
    const QVector<HistoryInfoLink> &links = m_model->row(source.row()).links;
    if (link >= 0 && link < links.size())
        activateLink(links.at(link));
}

void HistoryDialog::activateLink(const HistoryInfoLink &link)
{
    // The links come from stored flyers: only web pages are opened, and a
    // program only from a full path, never looked up or run through a shell.
    QString reason;
    // In both branches an empty reason means success. The launcher's own reason and the refusals
    // made here end up in the same message box.
    if (link.program) {
        // A bare name such as "tool" would depend on a search path or the working directory, so it
        // is refused before the launcher sees it.
        if (!QDir::isAbsolutePath(link.target)) {
            qCritical() << "HistoryDialog: not starting the info link's program, no absolute path:" << link.target;
            reason = tr("a program is started only from its full path");
        } else {
            reason = m_launcher->startProgram(link.target);
            if (!reason.isEmpty())
                qCritical() << "HistoryDialog: cannot start" << link.target;
        }
        if (!reason.isEmpty())
            showLinkFailure(tr("The program %1 cannot be started: %2.").arg(link.target, reason));
        return;
    }
    const QUrl url(link.target);
    if (!isWebAddress(url)) {
        qCritical() << "HistoryDialog: not opening the info link, no web address:" << link.target;
        reason = tr("only web addresses (http and https) are opened");
    } else {
        reason = m_launcher->openUrl(url);
        if (!reason.isEmpty())
            qCritical() << "HistoryDialog: the desktop cannot open" << link.target;
    }
    if (!reason.isEmpty())
        showLinkFailure(tr("The link %1 cannot be opened: %2.").arg(link.target, reason));
}

void HistoryDialog::showLinkFailure(const QString &message)
{
    // One box at a time, saying what the last link did.
    if (!m_linkMessage) {
        m_linkMessage = new QMessageBox(QMessageBox::Warning, tr("Notifications history"), QString(), QMessageBox::Ok, this);
        m_linkMessage->setObjectName(QStringLiteral("linkFailedMessage"));
        // Closing the box deletes it, which empties the QPointer, so the next failure makes a new
        // one. While it is open only its text is replaced.
        m_linkMessage->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_linkMessage->setText(message);
    m_linkMessage->open();
}

void HistoryDialog::onClearConfirmationShow()
{
    // Asked again while the question is open (a second Clear): one question, one answer.
    if (m_confirmation) {
        // The open box is brought forward instead of being opened twice, which would send two
        // answers for one conversation.
        m_confirmation->raise();
        m_confirmation->activateWindow();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, tr("Clear history"),
                                tr("Delete the whole notifications history? This cannot be undone."),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("clearConfirmation"));
    QPushButton *clear = box->addButton(tr("Clear history"), QMessageBox::DestructiveRole);
    clear->setObjectName(QStringLiteral("confirmClearButton"));
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelClearButton"));
    // Cancel is both the default and the escape button, so neither Enter nor Escape pressed
    // without a choice deletes anything.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // finished comes for a click, for Escape and for done() from the destructor or hideEvent().
    // With done() no button was clicked, so the comparison with clear gives No.
    connect(box, &QMessageBox::finished, this, [this, box, clear]() {
        if (box != m_confirmation)
            return;
        // Forgotten before the answer goes out: should the trigger lead straight to a new
        // question, onClearConfirmationShow() must not find the old box. The box is still inside
        // its own signal, so it is deleted later rather than now.
        m_confirmation = nullptr;
        box->deleteLater();
        answerConfirmation(box->clickedButton() == clear);
    });
    m_confirmation = box;
    // open() returns at once, without an event loop of its own; the answer comes through the
    // finished handler.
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
    // Deletion empties the QPointer m_elevationMessage, so the next failure opens a new box
    // instead of raising this one.
    connect(box, &QMessageBox::finished, box, &QObject::deleteLater);
    m_elevationMessage = box;
    box->open();
}
