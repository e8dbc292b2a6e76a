// SPDX-License-Identifier: MIT
#pragma once

#include "exitstatus.h"
#include "hostoptions.h"
#include "pluginhost.h"
#include "variableidentifier.h"

#include <QHash>
#include <QObject>
#include <QPluginLoader>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>

class DataPeer;
class IPlugIn;

// The host program: loads one plugin file, initialises the plugin with its
// PlugInHost, applies the --set and --fire actions once the event loop runs,
// prints the --print variables and, with --watch, prints them again on every
// change (standard error saying once how to show the history dialog when its
// list is printed while the dialog is hidden). A plugin whose Initialize fails stays loaded (its configuration
// registration may still bring it to work) and its variables are printed
// once, --watch or not; the exit status then is ExitStatus::InitializeFailed.
//
// Ownership: owns the host and the plugin instance, which it deletes, before
// the host, when it is destroyed.
// Threads: lives on the thread that runs the event loop.
class HostApplication : public QObject
{
    Q_OBJECT
public:
    explicit HostApplication(const HostOptions &options, QObject *parent = nullptr);
    ~HostApplication() override;

    // Loads and initialises the plugin and schedules the actions. False, after
    // one error line on standard error, when the file is missing, is no Qt
    // plugin or its instance is no IPlugIn. A plugin file named without a
    // folder is looked for in options.pluginFolder only, never in the working
    // folder (a file there is named ./FILE); the error line then says where it
    // looked, why a file there was not taken and how to name one of the working folder.
    bool start();

    PlugInHost *host() { return &m_host; }
    // ExitStatus::Success, InitializeFailed when the plugin's Initialize
    // failed, or Failed once standard output could not be written or
    // --clear did not clear the history.
    int runStatus() const;
    // Empty when the plugin initialised; else why not: the first critical
    // line logged while Initialize ran (the cause, before the lines that
    // report the failure upwards), or that Initialize failed.
    QString initializeFailure() const { return m_initializeFailure; }

    // Writes one line, prefixed with the program's name, to standard error.
    static void reportError(const QString &message);
    // The line after a usage error: "Try 'drel-host --help'."
    static void reportHint();
    // Writes text to standard output and flushes it; false, after the line
    // "write error: <reason>" on standard error (once a run), when it cannot.
    static bool writeOutput(const QByteArray &text);
    // status, or ExitStatus::Failed when standard output cannot be flushed
    // or could not be written before: the status to end the program with.
    static int finishOutput(int status);

Q_SIGNALS:
    // Once, after the last action's deliveries were made: the moment for a
    // window to show itself.
    void actionsApplied();
    // Once, after the deliveries caused by actionsApplied() were made too,
    // right before the --print variables are printed.
    void settled();

public Q_SLOTS:
    // Ends the event loop with runStatus().
    void stop();

private Q_SLOTS:
    void onWatchedVariableChanged(VariableIdentifier identifier, QVariant value);
    void onClearAnswer(VariableIdentifier identifier, QVariant value);

private:
    bool loadPlugin();
    QString findPluginFile() const;
    // Applies the actions one by one, each once the deliveries of the one
    // before have been made, then reports actionsApplied() and settled(), and
    // prints.
    void applyNextAction();
    void printAndWatch();
    void printSnapshot();
    // One step of --clear, once the deliveries of the step before were made;
    // false once the clear is over (m_clearFailure then says how it went).
    bool advanceClear();
    void hintAtHiddenDialog();

    const HostOptions m_options;
    PlugInHost m_host;
    DataPeer *m_peer = nullptr; // the program's own access, owned by m_host
    QPluginLoader m_loader;
    QPointer<QObject> m_instance;
    bool m_initialized = false;
    bool m_outputFailed = false;
    QString m_initializeFailure;
    int m_nextAction = 0;
    bool m_actionsApplied = false;
    QHash<QString, QVariant> m_snapshot; // the printed variables, by name
    enum class ClearStep { Show, Request, Confirm, Check, Done };
    ClearStep m_clearStep = ClearStep::Show;
    bool m_confirmationAsked = false; // the plugin fired the confirmation's show trigger
    bool m_elevationFailed = false;   // the plugin fired its elevation failure trigger
    std::unique_ptr<class HostLogLines> m_clearLines; // what the plugin logs while asked to clear
    QString m_clearFailure; // why --clear did not clear the history; empty when it did
};
