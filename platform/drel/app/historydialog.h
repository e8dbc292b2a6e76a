// SPDX-License-Identifier: MIT
#pragma once

#include "variableidentifier.h"

#include <QDialog>
#include <QPointer>
#include <QVariant>

#include <memory>

class DataPeer;
class HistoryFilterModel;
class HistoryModel;
class HistoryView;
class LinkLauncher;
class PlugInHost;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QWidget;
struct HistoryInfoLink;

// The notifications history window. It talks to the history plugin only
// through the host's shared variables, through a DataPeer of its own:
// - it shows the list published in "@NotificationsHistory:flyers" (read when
//   constructed, then on every change): per entry the icon that the entry
//   names, its title, its sub-item text, its time in the user's locale (short
//   format; ISO 8601 with the UTC offset in the tool tip) and its info links;
//   newest first, sortable by any column, narrowed by the filter field
//   (titles, details, link texts and addresses; Ctrl+F goes to it, Escape in
//   it clears it, and closes the window only when it is empty); "No
//   notifications" when the list is empty, and "The notifications history
//   cannot be shown." with the cause in plain words (the store named once)
//   when showPluginFailure() was called and there is nothing to show, the
//   plugin's own line behind "Show details" ("Hide details" once shown);
// - "Clear" (disabled while there is nothing to clear) fires
//   "@NotificationsHistory:clear";
//   "@NotificationsHistory\ClearConfirmation:show" opens the confirmation,
//   whose "Clear history" fires "@NotificationsHistory\ClearConfirmation:onYes"
//   and whose "Cancel" (the default) "...:onNo". Closing the confirmation, or
//   hiding or destroying the window while it is open, counts as Cancel, so
//   that the clear conversation always ends;
// - "@NotificationsHistory\Triggers:uac_elevation_failed" shows a message;
// - "@NotificationsHistory:visible" is true while the window is shown and
//   false once it is hidden, closed or destroyed (minimising changes nothing).
// An info link acts only when the user clicks it, or presses Enter on its row
// (Left and Right choose among the row's links), through the LinkLauncher: a
// web address (http or https) is opened, a program given by an absolute path
// is started; anything else is refused with a critical line. A link refused
// or not opened says so in a message box naming the target and the reason.
// The list: column "Notification" the entry's icon and "value", "Details" the
// "column2" texts of "subitems", "Time" element 0 (a QDateTime, or ISO 8601
// text as --set gives it) in the locale's short format, "Links" each info
// link (elements 2 on) drawn as a link (historyview.h) showing the link text,
// else the URL or the program's file name, with the URL or "Starts <path>" as
// tool tip. A republished list changes the rows in place (historymodel.h):
// the selection and the row at the top stay; after a reset the selected
// entry (by "id") is selected again. Anything that is not
// an entry is skipped with a warning line. The icon is shown at 24 px from
// every size of the named image's family; a missing image gives the unknown
// icon and a warning line; icons are drawn at the screen's resolution (the
// dialog sets Qt::AA_UseHighDpiPixmaps). The window's icon is the icon
// theme's one named by QGuiApplication::desktopFileName(), when set. The
// confirmation asked again while open is raised: still one question, one answer.
//
// Ownership: host and launcher are borrowed and must outlive the dialog (a
// null launcher means the desktop's own); the dialog's peer goes back to the
// host when the dialog is destroyed.
// Threads: create and use on the host's thread, the GUI thread.
class HistoryDialog : public QDialog
{
    Q_OBJECT
public:
    explicit HistoryDialog(PlugInHost *host, LinkLauncher *launcher = nullptr, QWidget *parent = nullptr);
    ~HistoryDialog() override;

    static const VariableIdentifier FlyersVariable;
    static const VariableIdentifier VisibleVariable;
    static const VariableIdentifier ClearTrigger;
    static const VariableIdentifier ClearConfirmationShowTrigger;
    static const VariableIdentifier ClearConfirmationYesTrigger;
    static const VariableIdentifier ClearConfirmationNoTrigger;
    static const VariableIdentifier ElevationFailedTrigger;

    // Says in the window that the plugin did not start, and why (from the
    // first line of cause, its log line, also shown as the details), instead
    // of showing an empty history; Clear is disabled.
    void showPluginFailure(const QString &cause);
    // Lays the list out now rather than at the next turn of the event loop, so
    // that a picture taken next shows what the window shows.
    void completeLayout();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void onFlyersChanged(VariableIdentifier identifier, QVariant value);
    void onClearConfirmationShow();
    void onElevationFailed();

private:
    void showEntries(const QVariant &flyers);
    void onListChanged(bool reset);
    void updateState();
    void showLinkFailure(const QString &message);
    void onLinkActivated(const QModelIndex &index, int link);
    void activateLink(const HistoryInfoLink &link);
    void answerConfirmation(bool yes);
    void reportVisible(bool visible);

    PlugInHost *m_host;
    DataPeer *m_peer; // owned by m_host, released in the destructor
    std::unique_ptr<LinkLauncher> m_desktopLauncher;
    LinkLauncher *m_launcher;
    HistoryModel *m_model;
    HistoryFilterModel *m_filterModel;
    HistoryView *m_view;
    QLineEdit *m_filter;
    QLabel *m_stateLabel;
    QPushButton *m_detailsButton;
    QLabel *m_detailsLabel;
    QWidget *m_statePage;
    QStackedWidget *m_pages;
    QPushButton *m_clearButton;
    QString m_pluginFailure; // the plugin's line
    bool m_failed = false;
    QString m_currentId;     // of the selected entry while the list changes
    QPointer<QMessageBox> m_linkMessage;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_elevationMessage;
    bool m_reportedVisible = false;
};
