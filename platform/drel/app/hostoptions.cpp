// SPDX-License-Identifier: MIT
#include "hostoptions.h"

#include "exitstatus.h"
#include "variantjson.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

const char Description[] =
    "Loads a DREL plugin, initialises it with a host of its own and runs the host's event loop.\n"
    "\n"
    "--set and --fire are applied in the order given once the event loop runs. --print writes the\n"
    "named variables as one JSON object on a line once everything given has been applied, then\n"
    "exits; with --watch it writes the object again on every change (or firing) of one of them,\n"
    "until stopped (SIGINT, SIGTERM). Without --print the host runs until stopped.\n"
    "\n"
    "--dialog opens the notifications history window once the actions are applied; the program\n"
    "ends when it is closed. --screenshot saves a picture of that window once the list is\n"
    "shown, in the image format its file suffix names (.png, .jpg, .bmp, ...), then exits.\n"
    "\n";
const char OwnExitStatuses[] =
    ";\n3 plugin not loaded; 4 the plugin's Initialize failed (it still prints); 5 the window\n"
    "cannot be shown (built without it, no display) or its picture not saved.";

// Which of --set and --fire came in which order; QCommandLineParser keeps the
// values of each option in order, but not their interleaving.
QList<HostAction::Kind> actionOrder(const QStringList &arguments)
{
    static const QStringList valueOptions = { QStringLiteral("--plugin"), QStringLiteral("--print"),
                                              QStringLiteral("--screenshot") };
    QList<HostAction::Kind> order;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (argument == QLatin1String("--set") || argument == QLatin1String("--fire")) {
            order.append(argument == QLatin1String("--set") ? HostAction::Set : HostAction::Fire);
            ++i; // its value, whatever it looks like
        } else if (argument.startsWith(QLatin1String("--set="))) {
            order.append(HostAction::Set);
        } else if (argument.startsWith(QLatin1String("--fire="))) {
            order.append(HostAction::Fire);
        } else if (valueOptions.contains(argument)) {
            ++i;
        }
    }
    return order;
}

bool readIdentifier(const QString &text, VariableIdentifier &identifier, QString &message)
{
    if (!VariableIdentifier::isValidText(text)) {
        message = QStringLiteral("malformed variable name: %1").arg(text);
        return false;
    }
    identifier = VariableIdentifier(text);
    return true;
}

// NAME=JSON, split at the first '=' after the name's colon.
bool readAssignment(const QString &text, HostAction &action, QString &message)
{
    const int colon = text.indexOf(QLatin1Char(':'));
    const int equals = colon < 0 ? -1 : text.indexOf(QLatin1Char('='), colon);
    if (equals < 0) {
        message = QStringLiteral("--set needs NAME=JSON: %1").arg(text);
        return false;
    }
    if (!readIdentifier(text.left(equals), action.identifier, message))
        return false;
    const QString json = text.mid(equals + 1);
    if (!jsonToVariant(json, action.value)) {
        message = QStringLiteral("--set %1: not a JSON value: %2").arg(text.left(equals), json);
        return false;
    }
    action.kind = HostAction::Set;
    return true;
}

// Control characters of the user's text written out, so that an error stays one line.
QString oneLine(const QString &text)
{
    QString line;
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            line += QLatin1String("\\n");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            line += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            line += c;
    }
    return line;
}

// Qt's help text with the program's name in the usage line, not the path it was started by.
QString helpText(const QCommandLineParser &parser)
{
    QString text = parser.helpText();
    text.replace(0, text.indexOf(QLatin1Char('\n')),
                 QStringLiteral("Usage: %1 [options]").arg(QCoreApplication::applicationName()));
    return text;
}

ParseOutcome readHostOptions(const QStringList &arguments, const QString &defaultPluginFile, HostOptions &options,
                             QString &message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description) + QString::fromLatin1(ExitStatus::SharedHelp).chopped(1)
                                     + QString::fromLatin1(OwnExitStatuses));
    // Qt's --help-all would add Qt's own options, which the application, taking
    // none of the arguments, does not read: here it is --help by another name.
    const QCommandLineOption helpOption({ QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("help-all") },
                                        QStringLiteral("Displays this help."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption pluginOption(QStringLiteral("plugin"),
                                          // The help names the default as found from any folder the program is in.
                                          QStringLiteral("The plugin file to load (default: %1 from the "
                                                         "program's folder).")
                                              .arg(QStringLiteral(NH_DEFAULT_PLUGIN_RELATIVE_PATH)),
                                          QStringLiteral("FILE"));
    const QCommandLineOption setOption(QStringLiteral("set"),
                                       QStringLiteral("Give the variable NAME the JSON value (repeatable)."),
                                       QStringLiteral("NAME=JSON"));
    const QCommandLineOption fireOption(QStringLiteral("fire"), QStringLiteral("Fire the trigger NAME (repeatable)."),
                                        QStringLiteral("NAME"));
    const QCommandLineOption printOption(QStringLiteral("print"),
                                         QStringLiteral("Print the variable NAME as JSON (repeatable)."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption watchOption(QStringLiteral("watch"),
                                         QStringLiteral("Print again on every change until stopped."));
    const QCommandLineOption dialogOption(QStringLiteral("dialog"),
                                          QStringLiteral("Open the notifications history window."));
    const QCommandLineOption screenshotOption(QStringLiteral("screenshot"),
                                              QStringLiteral("Open the window, save a picture of it to FILE "
                                                             "(format by its suffix) once the list is shown, and exit."),
                                              QStringLiteral("FILE"));
    parser.addOptions({ pluginOption, setOption, fireOption, printOption, watchOption, dialogOption,
                        screenshotOption });

    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return ParseOutcome::Error;
    }
    if (parser.isSet(helpOption)) {
        message = helpText(parser);
        return ParseOutcome::Help;
    }
    if (parser.isSet(versionOption)) {
        message = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                 QCoreApplication::applicationVersion());
        return ParseOutcome::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return ParseOutcome::Error;
    }

    options = HostOptions();
    options.pluginFile = parser.isSet(pluginOption) ? parser.value(pluginOption) : defaultPluginFile;
    options.watch = parser.isSet(watchOption);
    options.screenshotFile = parser.value(screenshotOption);
    options.dialog = parser.isSet(dialogOption) || parser.isSet(screenshotOption);
    if (parser.isSet(screenshotOption) && options.screenshotFile.isEmpty()) {
        message = QStringLiteral("--screenshot needs a file name");
        return ParseOutcome::Error;
    }

    QStringList sets = parser.values(setOption);
    QStringList fires = parser.values(fireOption);
    const QList<HostAction::Kind> order = actionOrder(arguments);
    if (order.count(HostAction::Set) != sets.size() || order.count(HostAction::Fire) != fires.size()) {
        message = QStringLiteral("cannot tell the order of --set and --fire");
        return ParseOutcome::Error;
    }
    for (HostAction::Kind kind : order) {
        HostAction action;
        if (kind == HostAction::Set) {
            if (!readAssignment(sets.takeFirst(), action, message))
                return ParseOutcome::Error;
        } else {
            action.kind = HostAction::Fire;
            if (!readIdentifier(fires.takeFirst(), action.identifier, message))
                return ParseOutcome::Error;
        }
        options.actions.append(action);
    }
    for (const QString &name : parser.values(printOption)) {
        VariableIdentifier identifier;
        if (!readIdentifier(name, identifier, message))
            return ParseOutcome::Error;
        options.printed.append(identifier);
    }
    if (options.watch && options.printed.isEmpty()) {
        message = QStringLiteral("--watch needs at least one --print");
        return ParseOutcome::Error;
    }
    // Both end the program, each at a moment of its own.
    if (!options.screenshotFile.isEmpty() && !options.printed.isEmpty()) {
        message = QStringLiteral("--screenshot cannot be combined with --print");
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

} // namespace

ParseOutcome parseHostOptions(const QStringList &arguments, const QString &defaultPluginFile,
                              HostOptions &options, QString &message)
{
    const ParseOutcome outcome = readHostOptions(arguments, defaultPluginFile, options, message);
    if (outcome == ParseOutcome::Error)
        message = oneLine(message);
    return outcome;
}
