// SPDX-License-Identifier: MIT
#pragma once

#include "variableidentifier.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// The host program's options (drel-host --help). --set NAME=JSON (any JSON
// value, read as variantjson.h says) and --fire NAME are applied in
// command-line order once the event loop runs, each after the deliveries of
// the one before were made. --print NAME writes the named variables as one
// compact JSON object on a line (keys sorted) once everything was applied,
// then exits; with --watch it prints again on every change or firing of one
// of them until stopped (stoprequests.h). Without --print the program runs
// until stopped. --screenshot cannot be combined with --print. The default
// plugin is the build's plugin folder relative to <bindir>
// (NH_DEFAULT_PLUGIN_RELATIVE_PATH).

// --set of a host variable (isHostVariable: the framework's own, "@DREL:..."
// and "@DREL\\...", such as the operator number a plugin reads in Initialize)
// is applied before the plugin's Initialize instead, in command-line order.
// --clear runs the history dialog's clear conversation once the actions are
// applied (the dialog shown, "@NotificationsHistory:clear" fired, the
// confirmation answered with Yes once the plugin asks for it) and ends with
// status 0 when the plugin then publishes an empty list with no critical line
// logged, else 1 after one line with the reason; --print prints after it.
// --quiet turns off the debug and info lines of every log category
// (QLoggingCategory::setFilterRules), which QT_LOGGING_RULES overrides as in
// any Qt program.

// One --set or --fire, applied in command-line order once the event loop runs.
struct HostAction
{
    enum Kind { Set, Fire };
    Kind kind = Set;
    VariableIdentifier identifier;
    QVariant value; // for Set
};

struct HostOptions
{
    QString pluginFile;   // as given; a name without a folder is looked for (HostApplication::start)
    QString pluginFolder; // the host's plugin folder, that of the default plugin
    QList<HostAction> actions;
    QList<HostAction> beforeInitialize; // the --set of host variables
    bool clear = false;
    bool quiet = false;
    QList<VariableIdentifier> printed;
    bool watch = false;
    bool dialog = false;    // show the history dialog window (also set by --screenshot)
    QString screenshotFile; // save a picture of the window there, then exit
};

enum class ParseOutcome { Run, Help, Version, Error };

// Whether identifier names one of the host's own variables, which a plugin
// may read before its event loop runs: "@DREL:..." or "@DREL\\...".
bool isHostVariable(const VariableIdentifier &identifier);

// The logging rules of --quiet: no debug or info lines.
extern const char QuietLoggingRules[];

// Qt's own options, as Qt documents them for every GUI program (-platform,
// -display, -style, ...; also written with "--"), which the program hands to
// Qt's application object: their positions in arguments (arguments[0] being
// the program), each option followed by its value's position. Our own options
// and their values are skipped, and nothing after "--" is Qt's. The single-dash
// -plugin is Qt's (a generic plugin to load); --plugin is the program's.
QList<int> qtOptionPositions(const QStringList &arguments);

// The value of Qt's option name (without dashes) among arguments, given as
// "-name value", "--name value" or "-name=value"; empty when not given.
QString qtOptionValue(const QStringList &arguments, const QList<int> &positions, const QString &name);

// Reads the program's arguments (arguments[0] being the program), Qt's
// options taken out (qtOptionPositions). For Help
// and Version, message holds the text for standard output; for Error, one
// line for standard error. defaultPluginFile is used without --plugin.
ParseOutcome parseHostOptions(const QStringList &arguments, const QString &defaultPluginFile,
                              HostOptions &options, QString &message);
