// SPDX-License-Identifier: MIT
#include "hostoptions.h"

#include "exitstatus.h"
#include "variantjson.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace {

// Turns the program's arguments into a filled HostOptions, or into one text for the caller to
// print. parseHostOptions calls readHostOptions, where QCommandLineParser gives each option's
// values and actionOrder walks the raw arguments again for the order of --set and --fire; the two
// results are then merged into the lists of actions. qtOptionPositions works on its own, before
// that: the parser here knows just the program's options, so Qt's must already be taken out of the
// list it reads. Both walks over the arguments use ownValueOption, so that they agree on which
// argument is an option and which is merely the value of the one before.
const char Description[] =
    "Loads a DREL plugin, initialises it with a host of its own and runs the host's event loop.\n"
    "\n"
    "--set and --fire are applied in the order given once the event loop runs; --set of a host\n"
    "variable (@DREL:NAME, @DREL\\PATH:NAME) before the plugin's Initialize. --print writes the\n"
    "named variables as one JSON object on a line once everything given has been applied, then\n"
    "exits; with --watch it writes the object again on every change (or firing) of one of them,\n"
    "until stopped (SIGINT, SIGTERM). Without --print the host runs until stopped. The history\n"
    "plugin publishes @NotificationsHistory:flyers only while the dialog is shown: give\n"
    "--set '@NotificationsHistory:visible=true' (or --dialog) to print it.\n"
    "\n"
    "--clear shows the dialog, asks the plugin to clear the history and answers its confirmation\n"
    "with Yes; it ends with status 0 once the plugin publishes the empty history, else with 1 and\n"
    "the reason (such as an elevation the settings store refused).\n"
    "\n"
    "The log follows Qt's rules (QT_LOGGING_RULES); --quiet turns debug and info lines off, as\n"
    "QT_LOGGING_RULES='*.debug=false;*.info=false' does.\n"
    "\n"
    "--dialog opens the notifications history window once the actions are applied; the program\n"
    "ends when it is closed. --screenshot saves a picture of that window once the list is\n"
    "shown, in the image format its file suffix names (.png, .jpg, .bmp, ...), then exits.\n"
    "\n"
    "--plugin FILE without a folder is looked for in the host's plugin folder only; a file in\n"
    "the working folder is named with its folder, as ./FILE. The default plugin is\n"
    "  %1\n"
    "in the host's plugin folder, from the program's folder:\n"
    "  %2\n"
    "Qt's options (-platform, -display, -style, ...) work as in any Qt program; --help-all\n"
    "lists them.\n"
    "\n";
// Qt's options of every GUI program, as Qt documents them for QGuiApplication
// and QApplication; value is null for a flag. Only those of attached take the
// value as "-name=value" too.
struct QtOption
{
    // Without dashes, and compared whole and with case: a shortened name is not found.
    const char *name;
    // Shown in the help as it stands, except that the exact text "=PORT" is also a marker:
    // findQtOption then accepts the option with an attached value alone, and qtOptionsHelp prints
    // no space before it.
    const char *value;
    const char *description;
    bool attached;
};
// The "plugin" here is reached with a single dash only, since qtOptionPositions asks
// ownValueOption first and that claims --plugin. An option that takes a value must have a non-null
// value text, or its value would be left behind for the program's own parser.
const QtOption QtOptions[] = {
    { "platform", "NAME[:OPTIONS]", "The platform plugin: xcb, wayland (qtwayland5), offscreen, windows, ...", false },
    { "platformpluginpath", "PATH", "Where to look for platform plugins.", false },
    { "platformtheme", "NAME", "The platform theme.", false },
    { "plugin", "NAME", "Load Qt's generic plugin NAME (input devices); not --plugin.", false },
    { "display", "DISPLAY", "The X display of the window (xcb), instead of DISPLAY.", false },
    { "geometry", "GEOMETRY", "The window's geometry (xcb), as -qwindowgeometry.", false },
    { "qwindowgeometry", "GEOMETRY", "The window's geometry, WIDTHxHEIGHT+X+Y.", false },
    { "qwindowicon", "FILE", "The window's icon.", false },
    { "qwindowtitle", "TITLE", "The window's title.", false },
    { "reverse", nullptr, "Lay the window out from right to left.", false },
    { "session", "ID", "Restore the session ID.", false },
    { "style", "STYLE", "The widget style (Fusion, Windows, ...); also -style=STYLE.", true },
    { "stylesheet", "FILE", "The window's style sheet; also -stylesheet=FILE.", true },
    { "widgetcount", nullptr, "Print the number of widgets left at exit.", false },
    { "qmljsdebugger", "=PORT", "QML debugging, as -qmljsdebugger=port:PORT.", true },
};

// Looks up word, the argument without its dashes, and returns an entry of the static table or
// null. attachedValue is set in both cases and tells the caller whether the next argument is still
// to be taken as the value.
const QtOption *findQtOption(const QString &word, bool &attachedValue)
{
    // A '=' at position 0 does not count as attaching a value: the word is then compared whole and
    // matches no name.
    const int equals = word.indexOf(QLatin1Char('='));
    attachedValue = equals > 0;
    const QString name = attachedValue ? word.left(equals) : word;
    // "style=Fusion" is split into "style" and matches because its entry is attached;
    // "platform=xcb" finds nothing, and neither does "qmljsdebugger" without a '='. Flags have a
    // null value, which qstrcmp accepts and reports as different from "=PORT"; strcmp would not
    // allow it.
    for (const QtOption &option : QtOptions) {
        if (name == QLatin1String(option.name) && (!attachedValue || option.attached)
            && (attachedValue || qstrcmp(option.value, "=PORT") != 0))
            return &option;
    }
    return nullptr;
}

// Qt's options as --help-all lists them, after the program's.
QString qtOptionsHelp()
{
    QString text = QStringLiteral("\nQt's options (one dash or two):\n");
    for (const QtOption &option : QtOptions) {
        // The descriptions start at column 26. "  -style STYLE" has 14 characters and is padded
        // with 12 spaces.
        QString names = QStringLiteral("  -") + QLatin1String(option.name);
        if (option.value)
            names += (qstrcmp(option.value, "=PORT") == 0 ? QString() : QStringLiteral(" ")) + QLatin1String(option.value);
        // A name part of 26 characters or more gets a line of its own, with the description
        // indented below. The limit includes 26 itself: "  -platform NAME[:OPTIONS]" is exactly
        // that long and would otherwise touch its description.
        text += names.leftJustified(26) + (names.size() >= 26 ? QStringLiteral("\n") + QString(26, QLatin1Char(' ')) : QString())
                + QLatin1String(option.description) + QLatin1Char('\n');
    }
    return text;
}

// Starts with a semicolon because readHostOptions appends it to the shared status text less its
// last character, so that the list of statuses reads on.
const char OwnExitStatuses[] =
    ";\n3 plugin not loaded; 4 the plugin's Initialize failed (it still prints); 5 the window\n"
    "cannot be shown (built without it, no display) or its picture not saved.";

// The program's options that take a value, which may be the next argument.
const char *const OwnValueOptions[] = { "plugin", "set", "fire", "print", "screenshot" };

// The name of the program's value-taking option that argument gives, as the
// parser reads it ("--set", "-set", "--set=..."), and whether its value is
// attached; empty when it gives none. The single-dash -plugin is Qt's.
QString ownValueOption(const QString &argument, bool &attached)
{
    // A lone "-" is no option. attached is not written on this path, so callers give it a value
    // beforehand.
    if (argument.size() < 2 || !argument.startsWith(QLatin1Char('-')))
        return QString();
    const bool doubleDash = argument.startsWith(QLatin1String("--"));
    const QString word = argument.mid(doubleDash ? 2 : 1);
    // Cuts at the first '=' only. For "--set=@A:b=1" the word is "set=@A:b=1" and the name "set";
    // 3 characters against 10 say that the value is attached. For "--set" both have 3, so the
    // value is the next argument.
    const QString name = word.section(QLatin1Char('='), 0, 0);
    attached = name.size() < word.size();
    for (const char *option : OwnValueOptions) {
        if (name == QLatin1String(option) && (doubleDash || name != QLatin1String("plugin")))
            return name;
    }
    return QString();
}

// Which of --set and --fire came in which order; QCommandLineParser keeps the
// values of each option in order, but not their interleaving.
QList<HostAction::Kind> actionOrder(const QStringList &arguments)
{
    QList<HostAction::Kind> order;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        // Whatever follows "--" is positional to the parser as well, so a --set there must not be
        // counted.
        if (argument == QLatin1String("--"))
            break;
        bool attached = false;
        const QString option = ownValueOption(argument, attached);
        if (option == QLatin1String("set"))
            order.append(HostAction::Set);
        else if (option == QLatin1String("fire"))
            order.append(HostAction::Fire);
        // Skipping is needed for --plugin, --print and --screenshot too, not just for the two
        // options counted: in "--print --set" the second word is a name to print, and counting it
        // would break the match with the parser's values.
        if (!option.isEmpty() && !attached)
            ++i; // its value, whatever it looks like
    }
    return order;
}

// Checks one variable name. identifier is written only on success and message only on failure; the
// empty name is tested first to get a message of its own.
bool readIdentifier(const QString &text, VariableIdentifier &identifier, QString &message)
{
    if (text.isEmpty()) {
        message = QStringLiteral("empty variable name");
        return false;
    }
    if (!VariableIdentifier::isValidText(text)) {
        message = QStringLiteral("malformed variable name: %1").arg(text);
        return false;
    }
    identifier = VariableIdentifier(text);
    return true;
}

// NAME=JSON, split at the first '=' that ends a well-formed name (a name may
// hold '='); a refusal names the part that is wrong.
bool readAssignment(const QString &text, HostAction &action, QString &message)
{
    // Fills action step by step, so after a refusal it may hold an identifier without a value; the
    // caller drops it then.
    int equals = text.indexOf(QLatin1Char('='));
    if (equals < 0) {
        message = QStringLiteral("--set needs NAME=JSON: %1").arg(text);
        return false;
    }
    // Tries longer and longer names. In "@A=B:c=1" the '=' are at 2 and 6: if "@A" is refused and
    // "@A=B:c" is valid, the value is "1". The first valid name wins, so any later '=' stays in
    // the JSON, as in a string that holds one.
    while (equals >= 0 && !VariableIdentifier::isValidText(text.left(equals)))
        equals = text.indexOf(QLatin1Char('='), equals + 1);
    if (equals < 0) {
        // The name the user meant: up to the '=' after its colon, if any.
        const int colon = text.indexOf(QLatin1Char(':'));
        // Without a colon, or without a '=' after it, the name falls back to the text before the
        // first '=', which exists because a text without any was refused above.
        const int named = colon < 0 ? -1 : text.indexOf(QLatin1Char('='), colon);
        // Called for its message alone. It is bound to fail: the loop above has already refused
        // the text before each '=', this one included.
        readIdentifier(text.left(named < 0 ? text.indexOf(QLatin1Char('=')) : named), action.identifier, message);
        // Both texts go into one arg() call, which replaces the places in a single pass. With two
        // chained calls, a "%2" typed by the user would be taken for a place to fill.
        message = QStringLiteral("--set %1: %2").arg(text, message);
        return false;
    }
    action.identifier = VariableIdentifier(text.left(equals));
    const QString json = text.mid(equals + 1);
    if (json.isEmpty()) {
        message = QStringLiteral("--set %1: no JSON value after '='").arg(text.left(equals));
        return false;
    }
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
    // A tab becomes \x09 and a carriage return \x0d. Backslashes are not doubled, so the result is
    // for reading, not for turning back into the original text.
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

// Checks in a fixed order: what the parser refuses, then help, version, stray arguments, the
// values themselves and last the combinations. The first failure sets message and returns, so
// after Error the options may be half filled and are not to be used.
ParseOutcome readHostOptions(const QStringList &arguments, const QString &defaultPluginFile, HostOptions &options,
                             QString &message)
{
    QCommandLineParser parser;
    // The default plugin's folder on a line of its own: Qt's wrapping of option texts breaks long words.
    const QFileInfo defaultPlugin(QStringLiteral(NH_DEFAULT_PLUGIN_RELATIVE_PATH));
    // arg() binds to the description alone, before the texts are joined, so a percent sign in the
    // status texts is left as it is.
    parser.setApplicationDescription(QString::fromLatin1(Description).arg(defaultPlugin.fileName(), defaultPlugin.path()) + QString::fromLatin1(ExitStatus::SharedHelp).chopped(1)
                                     + QString::fromLatin1(OwnExitStatuses));
    // "-set" is --set, and an unknown "-xyz" is named whole rather than letter by letter.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption helpOption({ QStringLiteral("h"), QStringLiteral("help") },
                                        QStringLiteral("Print this help and exit."));
    const QCommandLineOption helpAllOption(QStringLiteral("help-all"),
                                           QStringLiteral("Print this help and Qt's options, and exit."));
    parser.addOption(helpOption);
    parser.addOption(helpAllOption);
    const QCommandLineOption versionOption({ QStringLiteral("v"), QStringLiteral("version") },
                                           QStringLiteral("Print the program's version and exit."));
    parser.addOption(versionOption);
    const QCommandLineOption pluginOption(QStringLiteral("plugin"),
                                          QStringLiteral("The plugin file to load (default: the history plugin, "
                                                         "named above)."),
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
    const QCommandLineOption clearOption(QStringLiteral("clear"),
                                         QStringLiteral("Clear the history, answering the confirmation with Yes."));
    const QCommandLineOption quietOption(QStringLiteral("quiet"),
                                         QStringLiteral("Log no debug or info lines."));
    // A new option that takes a value must also be added to OwnValueOptions; otherwise actionOrder
    // and qtOptionPositions would read its value, given as the next argument, as an option.
    parser.addOptions({ pluginOption, setOption, fireOption, printOption, watchOption, dialogOption,
                        screenshotOption, clearOption, quietOption });

    // parse() reports back, where process() would print the error and end the program itself. An
    // unknown option or a missing value ends here, even if --help was given too.
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return ParseOutcome::Error;
    }
    // Comes before the checks of values and combinations, so --help works beside arguments that
    // would be refused further down.
    if (parser.isSet(helpOption) || parser.isSet(helpAllOption)) {
        message = helpText(parser) + (parser.isSet(helpAllOption) ? qtOptionsHelp() : QString());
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

    // Clears what the caller's object held. Up to here options is untouched, so Help and Version
    // leave it as it was.
    options = HostOptions();
    // isSet() separates "--plugin=" from no --plugin at all, since value() is empty for both.
    if (parser.isSet(pluginOption) && parser.value(pluginOption).isEmpty()) {
        message = QStringLiteral("--plugin needs a file name");
        return ParseOutcome::Error;
    }
    options.pluginFile = parser.isSet(pluginOption) ? parser.value(pluginOption) : defaultPluginFile;
    // Taken from the default file even when --plugin names another, because a name without a
    // folder is looked for there.
    options.pluginFolder = QFileInfo(defaultPluginFile).path();
    options.watch = parser.isSet(watchOption);
    options.screenshotFile = parser.value(screenshotOption);
    // A screenshot needs the window, so it implies the dialog. The check of --clear further down
    // relies on this to refuse --screenshot too.
    options.dialog = parser.isSet(dialogOption) || parser.isSet(screenshotOption);
    options.clear = parser.isSet(clearOption);
    options.quiet = parser.isSet(quietOption);
    if (parser.isSet(screenshotOption) && options.screenshotFile.isEmpty()) {
        message = QStringLiteral("--screenshot needs a file name");
        return ParseOutcome::Error;
    }

    QStringList sets = parser.values(setOption);
    QStringList fires = parser.values(fireOption);
    const QList<HostAction::Kind> order = actionOrder(arguments);
    // Guards the takeFirst() calls below, which need a list that is not empty: the merge is right
    // only if the walk and the parser found the same number of each kind.
    if (order.count(HostAction::Set) != sets.size() || order.count(HostAction::Fire) != fires.size()) {
        message = QStringLiteral("cannot tell the order of --set and --fire");
        return ParseOutcome::Error;
    }
    // Each kind takes the next value from its own list: the order Set, Fire, Set with sets a, b
    // and fires x gives a, x, b.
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
        // Order is kept within each of the two lists, but a host variable's --set moves ahead of
        // all other actions. Firing a host variable stays among the actions.
        if (action.kind == HostAction::Set && isHostVariable(action.identifier))
            options.beforeInitialize.append(action);
        else
            options.actions.append(action);
    }
    for (const QString &name : parser.values(printOption)) {
        VariableIdentifier identifier;
        if (!readIdentifier(name, identifier, message))
            return ParseOutcome::Error;
        // A name given twice is kept twice.
        options.printed.append(identifier);
    }
    if (options.watch && options.printed.isEmpty()) {
        message = QStringLiteral("--watch needs at least one --print");
        return ParseOutcome::Error;
    }
    // Both end the program, each at a moment of its own.
    if (!options.screenshotFile.isEmpty() && !options.printed.isEmpty()) {
        // This refuses --screenshot with --watch as well, since --watch has just been shown to
        // need a --print.
        message = QStringLiteral("--screenshot cannot be combined with --print");
        return ParseOutcome::Error;
    }
    // The clear ends the program, with a status of its own.
    if (options.clear && (options.dialog || options.watch)) {
        // Names one culprit, --watch first. --screenshot is asked for before --dialog because it
        // sets the dialog flag too, and the user may never have typed --dialog.
        message = QStringLiteral("--clear cannot be combined with %1")
                      .arg(options.watch ? QStringLiteral("--watch")
                                         : parser.isSet(screenshotOption) ? QStringLiteral("--screenshot")
                                                                          : QStringLiteral("--dialog"));
        return ParseOutcome::Error;
    }
    return ParseOutcome::Run;
}

} // namespace

// One rule per line, as QLoggingCategory::setFilterRules expects. The extern declaration in the
// header gives it external linkage; a const at namespace scope would otherwise be visible in this
// file alone.
const char QuietLoggingRules[] = "*.debug=false\n*.info=false";

// Compares the start of the identifier's text, with case. The ':' or the single backslash is part
// of the prefix, so that a longer name such as "@DRELX:a" does not count as the host's.
bool isHostVariable(const VariableIdentifier &identifier)
{
    const QString text = identifier.toString();
    return text.startsWith(QLatin1String("@DREL:")) || text.startsWith(QLatin1String("@DREL\\"));
}

// The positions come out ascending. For drel-host -platform offscreen --set @A:b=1 -style=Fusion
// they are 1, 2 and 5: the option and its value, then the attached form alone, with 3 and 4
// skipped as the program's.
QList<int> qtOptionPositions(const QStringList &arguments)
{
    QList<int> positions;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (argument.size() < 2 || !argument.startsWith(QLatin1Char('-')))
            continue;
        bool attachedValue = false;
        // Asked before Qt's table, so that a value of the program's own is not mistaken for an
        // option of Qt's: in "--print -style" the second word belongs to --print.
        if (!ownValueOption(argument, attachedValue).isEmpty()) {
            i += attachedValue ? 0 : 1;
            continue;
        }
        const QString word = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const QtOption *option = findQtOption(word, attachedValue);
        // The program's flags, such as --watch, and unknown options end up here and stay in the
        // list for the parser, which names the unknown ones in its error.
        if (!option)
            continue;
        positions.append(i);
        // The next argument is taken whatever it looks like. An option in last place without its
        // value adds just its own position.
        if (option->value && !attachedValue && i + 1 < arguments.size())
            positions.append(++i);
    }
    return positions;
}

QString qtOptionValue(const QStringList &arguments, const QList<int> &positions, const QString &name)
{
    // With the positions 1, 2 and 5 of the example above, "platform" is found at 1 and its value
    // at 2, while "style" is found at 5 with "Fusion" attached. The first match wins when an
    // option is repeated.
    for (int k = 0; k < positions.size(); ++k) {
        const QString &argument = arguments.at(positions.at(k));
        const QString word = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        // The '=' belongs to the comparison: asking for "style" must not match "stylesheet=FILE".
        if (word.startsWith(name + QLatin1Char('=')))
            return word.mid(name.size() + 1);
        // The value must directly follow the option in arguments as well as in positions; an
        // option that ends the list has none, and the result is empty.
        if (word == name && k + 1 < positions.size() && positions.at(k + 1) == positions.at(k) + 1)
            return arguments.at(positions.at(k + 1));
    }
    return QString();
}

// Wraps readHostOptions so that its many error returns need not care about control characters in
// the user's text. Help and Version texts pass unchanged, because their line breaks are wanted.
ParseOutcome parseHostOptions(const QStringList &arguments, const QString &defaultPluginFile,
                              HostOptions &options, QString &message)
{
    const ParseOutcome outcome = readHostOptions(arguments, defaultPluginFile, options, message);
    if (outcome == ParseOutcome::Error)
        message = oneLine(message);
    return outcome;
}
