// SPDX-License-Identifier: MIT
#include "exitstatus.h"

#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPluginLoader>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Runs the drel-host program as a child process and compares its exit status, standard output and
// standard error with what each case expects. Most cases go through runHost, which takes
// arguments, an environment, a working folder and an output file and hands back a Result; the two
// cases that stop a running host drive QProcess themselves. Data functions list rows of arguments
// and expected texts, and the test function of the same name without _data runs the host for each
// row. The cases share a temporary folder that initTestCase fills, so that must run first; the
// program and plugins are named by build definitions.
const QString DrelHost = QStringLiteral(NH_DREL_HOST);
const QString EchoPlugin = QStringLiteral(NH_ECHO_PLUGIN);
const QString OtherPlugin = QStringLiteral(NH_OTHER_PLUGIN);
const QString NotAPlugin = QStringLiteral(NH_NOT_A_PLUGIN);
// Cases that need a picture or a shown window skip when this is false. windowNeedsADisplay still
// runs then and expects one fixed message in place of the row's own reason.
const bool WithWindow = NH_WITH_WINDOW;
const QString PluginFolder = QStringLiteral(NH_PLUGIN_FOLDER);
// A bare file name without a folder, which is what sends the host to its own plugin folder;
// PluginFolder is then the folder that its error message has to name.
const QString HistoryPluginName = QStringLiteral(NH_HISTORY_PLUGIN_NAME);

// The environment without a display, nor the debug lines of the plugins.
QProcessEnvironment quietWithoutDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Left in place, the values of the session that runs the tests would decide which platform and
    // display the host tries, and the same case could pass on one machine and fail on another.
    for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
        environment.remove(QString::fromLatin1(name));
    // Cases that compare standard error as a whole need this, since the plugins' debug lines would
    // land there. Warnings and critical lines stay on, so an unexpected one still fails the
    // comparison.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    return environment;
}

struct Result
{
    // Keeps this value when runHost gives up on a host that did not start, crashed or ran too
    // long, so that a comparison with an expected status fails.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The program's output with each line ending in a line feed: on Windows its
// standard streams are in text mode and end lines with CR LF.
QByteArray lines(QByteArray text)
{
#ifdef Q_OS_WIN
    text.replace("\r\n", "\n");
#endif
    return text;
}

// Run in folder, when given, with standard output into outputFile, when given.
Result runHost(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               const QString &folder = QString(), const QString &outputFile = QString())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // An empty folder leaves the host in the working folder of the test itself.
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    // With a file as its target the output no longer passes through QProcess, so Result::out stays
    // empty; writeErrors relies on this only to choose where the output goes.
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.start(DrelHost, arguments);
    // The host sees the end of its standard input at once and can't hang waiting for it.
    process.closeWriteChannel();
    Result result;
    // The wait also returns false for a program that never started. The exit status is looked at
    // only after the process has ended, where it tells a crash from an ordinary exit with a
    // failure code.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        // A host that ran past the 30 seconds must be ended and waited for before process goes out
        // of scope, as QProcess must not be destroyed while its program runs. For one that has
        // already ended both calls change nothing.
        process.kill();
        process.waitForFinished();
        qWarning() << "drel-host did not finish:" << arguments;
        return result;
    }
    result.exitCode = process.exitCode();
    // QProcess has gathered both streams while waiting, so a host that writes much is not blocked
    // by a full pipe, and the two can be read here one after the other.
    result.out = lines(process.readAllStandardOutput());
    result.err = lines(process.readAllStandardError());
    return result;
}

// The keys of the Qt platform plugins installed, in Qt's order: by folder, then file name.
QStringList installedPlatformPlugins()
{
    QStringList keys;
    // These are the library paths of the test program. The list matches the one in the host's
    // message only as long as both programs search the same folders in the same order.
    for (const QString &folder : QCoreApplication::libraryPaths()) {
        const QDir platforms(folder + QStringLiteral("/platforms"));
        for (const QString &file : platforms.entryList(QDir::Files, QDir::Name)) {
            // The metadata is read from the file without running the plugin's code. A file that is
            // no Qt plugin yields an empty object, and each further step then yields an empty
            // value, so it adds no key. The X11 plugin, for example, adds xcb.
            const QJsonArray pluginKeys =
                QPluginLoader(platforms.filePath(file)).metaData().value("MetaData").toObject().value("Keys").toArray();
            for (const QJsonValue &key : pluginKeys)
                keys.append(key.toString());
        }
    }
    // A key may turn up in several folders or files; the first place is kept, so the order stays
    // that of the search.
    keys.removeDuplicates();
    return keys;
}

} // namespace

// Every case starts host processes of its own, so no state of the program passes from one case to
// the next. What they share is m_dir, where a case that expects no file to be written uses a name
// that no other case creates.
class TestDrelHost : public QObject
{
    Q_OBJECT

private:
    // Also serves as XDG_RUNTIME_DIR for some runs. Qt wants that folder to be accessible to its
    // owner only, which is how QTemporaryDir creates it.
    QTemporaryDir m_dir;
    // Has a library's suffix but plain text inside, so the host finds a regular file and has to
    // refuse it for its contents.
    QString m_textFile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_textFile = m_dir.filePath(QStringLiteral("libText.so"));
        QFile file(m_textFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The text is flushed when file is destroyed at the end of this function, before a case
        // hands the path to the host.
        file.write("not a library\n");
    }

    void helpListsTheOptions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << "--help";
        QTest::newRow("-h") << "-h";
        QTest::newRow("--help-all") << "--help-all";
        // This row's value is not a spelling of help but the option that goes before --help; it
        // shows that help wins over an action asked for in the same call.
        QTest::newRow("--help among others") << "--print=@A:b";
    }
    void helpListsTheOptions()
    {
        QFETCH(QString, option);
        const QStringList arguments = option.startsWith("--print") ? QStringList { option, "--help" } : QStringList { option };
        const Result result = runHost(arguments);
        QCOMPARE(result.exitCode, int(ExitStatus::Success));
        QCOMPARE(result.err, QByteArray());
        QVERIFY2(result.out.startsWith("Usage: drel-host [options]\n"), result.out.constData());
        // Only the presence of each text is checked, not the order or layout. The loop variable
        // hides the fetched option, which the check of Qt's options after it needs again, so that
        // loop uses another name.
        for (const char *option : { "-h, --help", "--plugin <FILE>", "--set <NAME=JSON>", "--fire <NAME>",
                                    "--print <NAME>", "--watch", "--dialog", "--screenshot <FILE>", "--version",
                                    "Exit status: 0 done; 1 the operation failed" })
            QVERIFY2(result.out.contains(option), option);
        // Qt's options, which it takes as any Qt program does, with --help-all only.
        for (const char *qtOption : { "  -platform NAME[:OPTIONS]", "  -display DISPLAY", "  -style STYLE" })
            QCOMPARE(result.out.contains(qtOption), option == "--help-all");
    }

    void version()
    {
        // Both spellings must print the same single line. NH_VERSION has to be a string literal,
        // since it is joined with its neighbours at compile time.
        for (const char *option : { "--version", "-v" }) {
            const Result result = runHost({ QString::fromLatin1(option) });
            QCOMPARE(result.exitCode, int(ExitStatus::Success));
            QCOMPARE(result.out, QByteArray("drel-host " NH_VERSION "\n"));
            QCOMPARE(result.err, QByteArray());
        }
    }

    void badPluginGivesOneLine_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");
        const QString missing = QStringLiteral("/nonexistent/libNothing.so");
        // The rows fail at successive stages: no regular file at the path, a file without Qt
        // plugin metadata, and a Qt plugin with a foreign interface. All end in the same exit
        // status, so only the line tells them apart.
        QTest::newRow("missing file") << missing << "drel-host: no plugin file " + missing + ": no such file";
        QTest::newRow("directory") << QDir::tempPath() << "drel-host: no plugin file " + QDir::tempPath() + ": a directory";
        QTest::newRow("text file") << QString() << QString(); // filled in below
        QTest::newRow("shared library, no plugin") << NotAPlugin << "drel-host: " + NotAPlugin + " is no Qt plugin";
        QTest::newRow("other interface")
            << OtherPlugin
            << "drel-host: " + OtherPlugin
                   + " is no DREL plugin: OtherInterfacePlugin does not implement com.velmora.DREL.IPlugIn/1.0";
    }
    void badPluginGivesOneLine()
    {
        QFETCH(QString, file);
        QFETCH(QString, line);
        // An empty file cell stands for the text file in m_dir, and the expected line is built
        // from the same path.
        if (file.isEmpty()) {
            file = m_textFile;
            line = "drel-host: " + m_textFile + " is no Qt plugin";
        }
        // The --print is there to show that nothing reaches standard output when the plugin can't
        // be loaded, not even a null value.
        const Result result = runHost({ QStringLiteral("--plugin"), file, QStringLiteral("--print"), QStringLiteral("@A:b") });
        QCOMPARE(result.exitCode, int(ExitStatus::PluginNotLoaded));
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(QString::fromUtf8(result.err), line + '\n');
    }

    void badArgumentsGiveOneLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Holds the message alone. The test puts the program's name before it and the hint about
        // --help after it, so a row fails when the host prints anything more.
        QTest::addColumn<QString>("line");
        QTest::newRow("unknown option") << QStringList { "--nope" } << "Unknown option 'nope'.";
        QTest::newRow("missing value") << QStringList { "--print" } << "Missing value after '--print'.";
        QTest::newRow("positional argument") << QStringList { "extra" } << "unexpected argument: extra";
        QTest::newRow("set without value") << QStringList { "--set", "@A:b" } << "--set needs NAME=JSON: @A:b";
        // Once the name is accepted, the message gives the variable and then the refused value.
        // When the name itself is refused, the message quotes the whole argument first, as in the
        // malformed set name row.
        QTest::newRow("set with bad JSON") << QStringList { "--set", "@A:b=nope" } << "--set @A:b: not a JSON value: nope";
        // This text would be valid between the brackets of an array, so a parser that wraps the
        // value in brackets to read bare numbers or strings must still notice that there are two
        // values.
        QTest::newRow("set with two values") << QStringList { "--set", "@A:b=1,2" } << "--set @A:b: not a JSON value: 1,2";
        QTest::newRow("malformed set name") << QStringList { "--set", "@A\\:b=1" } << "--set @A\\:b=1: malformed variable name: @A\\:b";
        // The name ends at the first equals sign, so it is x here. The colon inside the JSON
        // object must not make the argument look like a well-formed name.
        QTest::newRow("set with a wrong name and a JSON object")
            << QStringList { "--set", R"(x={"a":1})" } << R"(--set x={"a":1}: malformed variable name: x)";
        // The raw string ends before a closing brace, so the value is an object that was never
        // closed.
        QTest::newRow("set with a JSON object") << QStringList { "--set", R"(@A:b={"a":1)" }
                                                << R"(--set @A:b: not a JSON value: {"a":1)";
        QTest::newRow("set with nothing after =") << QStringList { "--set", "@A:b=" } << "--set @A:b: no JSON value after '='";
        QTest::newRow("set with an empty name") << QStringList { "--set", "=1" } << "--set =1: empty variable name";
        QTest::newRow("empty print name") << QStringList { "--print", "" } << "empty variable name";
        QTest::newRow("empty plugin file") << QStringList { "--plugin", "" } << "--plugin needs a file name";
        QTest::newRow("unknown word with one dash") << QStringList { "-xyz" } << "Unknown option 'xyz'.";
        QTest::newRow("malformed print name") << QStringList { "--print", "A:b" } << "malformed variable name: A:b";
        QTest::newRow("malformed fire name") << QStringList { "--fire", "@A" } << "malformed variable name: @A";
        QTest::newRow("watch without print") << QStringList { "--watch" } << "--watch needs at least one --print";
        QTest::newRow("screenshot and print") << QStringList { "--screenshot", "/tmp/x.png", "--print", "@A:b" }
                                              << "--screenshot cannot be combined with --print";
        QTest::newRow("screenshot without file") << QStringList { "--screenshot=" } << "--screenshot needs a file name";
        // The argument holds a real line feed, while the expected text holds a backslash and an n.
        // Escaping keeps the message on one line; the control character in the next row is written
        // as \x01 for the same reason.
        QTest::newRow("line feed in a name") << QStringList { "--print", "@A:b\nc" } << "malformed variable name: @A:b\\nc";
        QTest::newRow("control character in a value")
            << QStringList { "--set", "@A:b=\x01" } << "--set @A:b: not a JSON value: \\x01";
        QTest::newRow("unknown option with a window") << QStringList { "--dialog", "--nope" } << "Unknown option 'nope'.";
        // Help does not excuse a bad option: the usage error wins, whereas --help beside valid
        // options prints the help.
        QTest::newRow("help with a bad option") << QStringList { "--help", "--nope" } << "Unknown option 'nope'.";
        QTest::newRow("clear and watch") << QStringList { "--clear", "--watch", "--print", "@A:b" }
                                         << "--clear cannot be combined with --watch";
        QTest::newRow("clear and the window") << QStringList { "--clear", "--dialog" }
                                              << "--clear cannot be combined with --dialog";
    }
    void badArgumentsGiveOneLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        // The window's options make a GUI application before the arguments
        // are read; give it the runtime folder that a desktop session has,
        // which Qt otherwise reports missing.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        // A plugin that loads comes first, so a failure can only stem from the row's arguments. In
        // the row with the empty plugin file --plugin is thus given twice, and the empty name is
        // still refused.
        const Result result = runHost(QStringList { "--plugin", EchoPlugin } + arguments, environment);
        QCOMPARE(result.exitCode, int(ExitStatus::UsageError));
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(QString::fromUtf8(result.err), "drel-host: " + line + "\nTry 'drel-host --help'.\n");
    }

    // A plugin named without a folder is looked for in the host's plugin
    // folder only, never in the working folder, where a file is named by a
    // path (./FILE), as a shell takes a program; what was found and not taken
    // is named.
    void pluginByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("inWorkingFolder"); // an echo "plugin", "directory", "fifo" or nothing
        QTest::addColumn<QString>("loads");           // "echo", "history", or nothing
        QTest::addColumn<QString>("error");           // after "drel-host: "; %1 the host's plugin folder

        // %2 is the name as given and %3 the same name with ./ before it. The test fills them in
        // after it has put the platform's suffix into the name.
        const QString notFound = QStringLiteral("no plugin file %2: not in the host's plugin folder %1 (no such file); "
                                                "a file in the working folder is named with its folder, as %3");
        const QString echo = QStringLiteral("libEcho.so");
        QTest::newRow("from the plugin folder") << HistoryPluginName << "" << "history" << "";
        // The file in the working folder is a copy of the echo plugin under the history plugin's
        // name, so loading the wrong one shows in the printed value.
        QTest::newRow("from the plugin folder, though the working folder has one of that name")
            << HistoryPluginName << "plugin" << "history" << "";
        QTest::newRow("not from the working folder by its name alone") << echo << "plugin" << "" << notFound;
        QTest::newRow("from the working folder by a path") << "./" + echo << "plugin" << "echo" << "";
        QTest::newRow("nowhere") << echo << "" << "" << notFound;
        QTest::newRow("a directory, named by a path") << "./" + echo << "directory" << "" << "no plugin file %2: a directory";
#ifdef Q_OS_UNIX
        // Opening a FIFO for reading blocks until someone writes to it. The host therefore has to
        // refuse it by its type before opening it, or the run would hit the time limit in runHost.
        QTest::newRow("a FIFO, named by a path")
            << "./" + echo << "fifo" << "" << "no plugin file %2: not a regular file (a FIFO, socket or device)";
#endif
    }
    // Each row gets a fresh working folder, puts at most one entry into it under the plugin's file
    // name, and runs the host there once. The printed value tells which plugin answered, and the
    // error line tells why none did.
    void pluginByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, inWorkingFolder);
        QFETCH(QString, loads);
        QFETCH(QString, error);
        // A plugin file's suffix as this platform has it.
        name.replace(".so", "." + QFileInfo(EchoPlugin).suffix());
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // Drops a leading ./ from the name, so rows that name a path and rows that give the bare
        // name create the same file.
        const QString file = folder.filePath(QFileInfo(name).fileName());
        if (inWorkingFolder == "plugin")
            QVERIFY(QFile::copy(EchoPlugin, file));
        else if (inWorkingFolder == "directory")
            QVERIFY(QDir().mkdir(file));
#ifdef Q_OS_UNIX
        else if (inWorkingFolder == "fifo")
            QCOMPARE(QProcess::execute("mkfifo", { file }), 0);
#endif
        // Standard error is compared in full here, empty for the rows that load, so the debug
        // lines have to be off.
        QProcessEnvironment environment = quietWithoutDisplay();
        // The history plugin asks a store; give it one of its own.
        environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), folder.filePath("settings.db"));
        const Result result = runHost({ "--plugin", name, "--set", "@Echo:in=1", "--print", "@Echo:out" }, environment,
                                      folder.path());
        if (error.isEmpty()) {
            QCOMPARE(result.err, QByteArray());
            QCOMPARE(result.exitCode, 0);
            // The echo plugin copies @Echo:in to @Echo:out, which gives 1. The history plugin
            // leaves that variable alone, so it prints as null.
            QCOMPARE(result.out, QByteArray(loads == "echo" ? "{\"@Echo:out\":1}\n" : "{\"@Echo:out\":null}\n"));
            return;
        }
        QCOMPARE(result.exitCode, int(ExitStatus::PluginNotLoaded));
        QCOMPARE(result.out, QByteArray());
        const QString err = QString::fromUtf8(result.err);
#ifdef Q_OS_WIN
        // Under Wine the program sees the folder by a drive letter of its own.
        const QString pluginFolder = err.section(" (no such file)", 0, 0).section("plugin folder ", 1);
        // The last section after the colon is the path without its drive letter: C:\plugins is
        // compared as \plugins, which the folder also ends with when it is printed under another
        // letter.
        if (error.contains("plugin folder"))
            QVERIFY2(pluginFolder.endsWith(QDir::toNativeSeparators(PluginFolder).section(':', -1)), qPrintable(err));
#else
        const QString pluginFolder = PluginFolder;
#endif
        // Rows that name the file by a path contain neither %1 nor %3. replace() leaves such a
        // text as it is, where arg() would warn about the missing mark.
        error.replace("%1", pluginFolder).replace("%2", name).replace("%3", QDir::toNativeSeparators("./" + name));
        QCOMPARE(err, "drel-host: " + error + "\n");
    }

    // Qt's options are Qt's, as in any Qt program, in either spelling; the
    // program's own are read around them.
    void qtOptionsAreQts_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("-platform") << QStringList { "-platform", "offscreen" };
        QTest::newRow("--platform") << QStringList { "--platform", "offscreen" };
        // No window is asked for in these rows, yet the host must take Qt's options and their
        // values rather than report them as unknown.
        QTest::newRow("-style") << QStringList { "-style", "fusion" };
        QTest::newRow("-style=") << QStringList { "-style=fusion" };
        QTest::newRow("-reverse") << QStringList { "-reverse" };
        QTest::newRow("-display") << QStringList { "-display", ":0" };
        // With one dash the option belongs to Qt and names an input plugin. Were it read as the
        // program's --plugin, it would replace the echo plugin and the run would fail to load it.
        QTest::newRow("Qt's -plugin beside the program's --plugin") << QStringList { "-plugin", "evdevkeyboard" };
        QTest::newRow("between the program's") << QStringList { "--set", "@A:b=2", "-platform", "offscreen", "--fire", "@A:c" };
        // A single dash works for -set and -fire because Qt has no options of those names; -plugin
        // stays Qt's even among them.
        QTest::newRow("the program's with one dash") << QStringList { "-set", "@A:b=2", "-fire=@A:c", "-plugin", "x" };
    }
    void qtOptionsAreQts()
    {
        QFETCH(QStringList, options);
        // The row's options stand between two of the program's own. An option that failed to take
        // its value would leave a stray argument behind, and one that took too much would swallow
        // --print; both would show in the result.
        const Result result = runHost(QStringList { "--plugin", EchoPlugin } + options + QStringList { "--print", "@A:b" },
                                      quietWithoutDisplay());
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
        // contains() on the list looks for a whole element, so it finds the rows that pass the
        // assignment as an argument of its own. Those print 2, the others null.
        QCOMPARE(result.out, options.contains("@A:b=2") ? QByteArray("{\"@A:b\":2}\n") : QByteArray("{\"@A:b\":null}\n"));
    }

    // -platform offscreen shows the window where no display is, as
    // QT_QPA_PLATFORM does; -display names the display that is probed.
    void qtOptionsChooseTheDisplay()
    {
        if (!WithWindow)
            QSKIP("built without the dialog window");
        const QString picture = m_dir.filePath("offscreen.png");
        // The runtime folder that a desktop session has, which Qt otherwise reports missing.
        QProcessEnvironment environment = quietWithoutDisplay();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        // No display variable and no QT_QPA_PLATFORM is set here, so the picture can only come
        // about through the -platform option.
        Result result = runHost({ "--plugin", EchoPlugin, "-platform", "offscreen", "--screenshot", picture }, environment);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
        // The size is 0 for a missing file as well, so this one check covers both a file never
        // written and an empty one.
        QVERIFY(QFileInfo(picture).size() > 0);
        // The program's options with one dash, as the parser reads them; the
        // single-dash -plugin is Qt's, which says so itself.
        const QString onePicture = m_dir.filePath("one-dash.png");
        result = runHost({ "-plugin", "x", "--plugin", EchoPlugin, "-platform", "offscreen", "-screenshot", onePicture },
                         environment);
        QCOMPARE(result.err, QByteArray("No such plugin for spec \"x\"\n"));
        QCOMPARE(result.exitCode, 0);
        QVERIFY(QFileInfo(onePicture).size() > 0);
#ifdef Q_OS_LINUX
        // DISPLAY is unset in this environment, so the display named in the message can only come
        // from the option.
        result = runHost({ "--plugin", EchoPlugin, "-display", ":64999", "--dialog" }, environment);
        QCOMPARE(result.exitCode, int(ExitStatus::WindowFailed));
        QCOMPARE(result.err, QByteArray("drel-host: cannot show the dialog window: cannot connect to the X display :64999\n"));
#endif
    }

    // Output that cannot be written fails the run with the system's reason,
    // at once also under --watch.
    void writeErrors_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--help") << QStringList { "--help" };
        QTest::newRow("--help-all") << QStringList { "--help-all" };
        QTest::newRow("--version") << QStringList { "--version" };
        QTest::newRow("--print") << QStringList { "--plugin", EchoPlugin, "--print", "@A:b" };
        // With --watch the host would normally run until stopped. It must end by itself after the
        // failed write, or runHost would kill it at its time limit and leave the exit code at -1.
        QTest::newRow("--watch") << QStringList { "--plugin", EchoPlugin, "--watch", "--print", "@A:b" };
    }
    void writeErrors()
    {
#ifdef Q_OS_LINUX
        QFETCH(QStringList, arguments);
        // /dev/full can be opened, but each write to it fails with the error for a full disk.
        // Output to a file is usually buffered, so the failure may appear only when the buffer is
        // flushed; a host that ignored the result of the flush would exit with 0.
        const Result result = runHost(arguments, quietWithoutDisplay(), QString(), "/dev/full");
        QCOMPARE(result.err, QByteArray("drel-host: write error: No space left on device\n"));
        QCOMPARE(result.exitCode, int(ExitStatus::Failed));
#else
        QSKIP("no /dev/full");
#endif
    }

    // The default plugin is the history plugin built beside the program.
    // The default plugin path leads to the history plugin, which publishes the
    // (empty) history of a fresh store once the dialog is visible.
    void printsWhatTheHistoryPluginPublished()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), dir.filePath(QStringLiteral("store.db")));
        // No --plugin is given, which is what makes the host fall back to its default.
        const Result result = runHost({ QStringLiteral("--set"), QStringLiteral("@NotificationsHistory:visible=true"),
                                        QStringLiteral("--print"), QStringLiteral("@NotificationsHistory:flyers") },
                                      environment);
        // A variable that nobody has set prints as null, so the empty list proves that the plugin
        // was loaded and has published.
        QCOMPARE(result.out, QByteArray("{\"@NotificationsHistory:flyers\":[]}\n"));
        QCOMPARE(result.exitCode, 0);
        // This looks for one of the plugin's debug lines, which is why the case uses the plain
        // system environment and not quietWithoutDisplay().
        QVERIFY(result.err.contains("BasePlugin::Initialize started"));
    }

    void appliesActionsInOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("later set wins") << QStringList { "--set", "@Echo:in=1", "--set", "@Echo:in=2", "--print", "@Echo:out" }
                                        << QByteArray(R"({"@Echo:out":2})");
        // The echo plugin stores in @Echo:seenAtPing what @Echo:in held when the ping came. Here
        // the ping comes before the 5 is set, so it saw nothing; the next row turns the order
        // round and expects 5.
        QTest::newRow("fire before set")
            << QStringList { "--fire", "@Echo:ping", "--set", "@Echo:in=5", "--print", "@Echo:seenAtPing" }
            << QByteArray(R"({"@Echo:seenAtPing":null})");
        QTest::newRow("set before fire")
            << QStringList { "--set", "@Echo:in=5", "--fire", "@Echo:ping", "--print", "@Echo:seenAtPing" }
            << QByteArray(R"({"@Echo:seenAtPing":5})");
        QTest::newRow("option=value forms")
            << QStringList { "--set=@Echo:in=5", "--fire=@Echo:ping", "--print=@Echo:seenAtPing" }
            << QByteArray(R"({"@Echo:seenAtPing":5})");
        // Covers a number, a text, a nested object, null and a fraction in one value, all of which
        // must come back unchanged after passing through the plugin.
        QTest::newRow("JSON forms") << QStringList { "--set", R"(@Echo:in=[1,"a",{"k":true},null,2.5])", "--print", "@Echo:out" }
                                    << QByteArray(R"({"@Echo:out":[1,"a",{"k":true},null,2.5]})");
        // Only the first equals sign separates name and value, so the one inside the text stays
        // part of it.
        QTest::newRow("equals sign in the value") << QStringList { "--set", R"(@Echo:in="a=b")", "--print", "@Echo:out" }
                                                  << QByteArray(R"({"@Echo:out":"a=b"})");
        // All the variables are printed in one object with its keys sorted, so pings comes before
        // stamp although it is asked for last. A date-time prints as an ISO text, a hash as an
        // object.
        QTest::newRow("date-times and hashes")
            << QStringList { "--fire", "@Echo:ping", "--fire", "@Echo:ping", "--print", "@Echo:stamp", "--print", "@Echo:pings" }
            << QByteArray(R"({"@Echo:pings":2,"@Echo:stamp":["2024-05-01T10:00:00Z",{"value":"hello"}]})");
        // The second name contains a single backslash, which JSON writes as two. It is accepted
        // here, while a backslash directly before the colon is refused as malformed in
        // badArgumentsGiveOneLine.
        QTest::newRow("unset variables") << QStringList { "--print", "@Echo:out", "--print", "@Echo\\Other:x" }
                                         << QByteArray(R"({"@Echo:out":null,"@Echo\\Other:x":null})");
    }
    void appliesActionsInOrder()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, printed);
        const Result result = runHost(QStringList { "--plugin", EchoPlugin } + arguments);
        QCOMPARE(result.out, printed + '\n');
        QCOMPARE(result.exitCode, 0);
        // Shows that the host destroys the plugin at the end of a normal run instead of just
        // leaving the process.
        QVERIFY(result.err.contains("EchoPlugin destroyed"));
    }

    // A plugin that never asks to confirm fails the clear once its deliveries are made, without a wait.
    void clearWithoutAnAnswerFails()
    {
        // --quiet keeps the plugin's own lines out of standard error, so the reason for the
        // failure can be compared as the only line.
        const Result result = runHost({ "--plugin", EchoPlugin, "--quiet", "--clear", "--print", "@Echo:pings" });
        QCOMPARE(result.exitCode, int(ExitStatus::Failed));
        QCOMPARE(result.err, QByteArray("drel-host: --clear: the history was not cleared: the plugin did not ask to confirm\n"));
        // The failed clear does not hold back the printing: the requested variable is still
        // written, and the failure shows in the exit status.
        QCOMPARE(result.out, QByteArray("{\"@Echo:pings\":null}\n"));
    }

    // Printed once, and the run ends with the failure's status, with or without --watch.
    void failedInitializeStillPrints_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("print") << QStringList();
        QTest::newRow("watch") << QStringList { "--watch" };
    }
    void failedInitializeStillPrints()
    {
        QFETCH(QStringList, options);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Makes the echo plugin's Initialize fail. @Echo:in is set all the same, but nothing
        // copies it to @Echo:out, hence the null.
        environment.insert(QStringLiteral("ECHO_FAIL_INIT"), QStringLiteral("1"));
        const Result result =
            runHost(QStringList { "--plugin", EchoPlugin, "--set", "@Echo:in=1", "--print", "@Echo:out" } + options, environment);
        // In the watch row this also shows that the host ends without being stopped, since a run
        // that kept watching would be killed by runHost and leave -1.
        QCOMPARE(result.exitCode, int(ExitStatus::InitializeFailed));
        QCOMPARE(result.out, QByteArray("{\"@Echo:out\":null}\n"));
        // The loader names the plugin by its canonical path (with its drive on Windows).
        const QString plugin = QFileInfo(EchoPlugin).canonicalFilePath();
        QVERIFY(result.err.contains(("drel-host: warning: Initialize of " + plugin + " failed\n").toUtf8()));
    }

    // Every display that cannot serve the window ends in status 5 and one
    // line saying what is missing and what to install or set, never in Qt's
    // abort. %installed stands for the platform plugins installed here.
    void windowNeedsADisplay_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("waylandDisplay");
        QTest::addColumn<QString>("platform"); // QT_QPA_PLATFORM
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("reason");
        // Shared by the rows where a named platform plugin does not exist. The list of installed
        // plugins differs between machines, so the test puts it in after reading it from the
        // plugin files.
        const QString choose = QStringLiteral("choose one of those installed (%installed) with -platform or QT_QPA_PLATFORM");
        QTest::newRow("no display") << QString() << QString() << QString() << QStringList()
                                    << "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        // No server listens there (its TCP port would be past 65535).
        QTest::newRow("unreachable DISPLAY") << ":64999" << QString() << QString() << QStringList()
                                             << "cannot connect to the X display :64999";
        QTest::newRow("unreachable DISPLAY, xcb asked for") << ":64999" << QString() << "xcb" << QStringList()
                                                            << "cannot connect to the X display :64999";
        QTest::newRow("DISPLAY of no form") << "no display here" << QString() << QString() << QStringList()
                                            << "cannot connect to the X display no display here";
        QTest::newRow("xcb asked for, no DISPLAY") << QString() << QString() << "xcb" << QStringList()
                                                   << "no X display: DISPLAY is not set";
        QTest::newRow("Wayland session") << QString() << "wayland-9" << QString() << QStringList()
                                         << "no X display: DISPLAY is not set; for this Wayland session install "
                                            "qtwayland5 and set QT_QPA_PLATFORM=wayland";
        // The package name in the reason also serves as a mark: the test skips rows that contain
        // it when a Wayland plugin is installed, because the host would then have something else
        // to report.
        QTest::newRow("wayland asked for") << ":64999" << "wayland-9" << "wayland" << QStringList()
                                           << "no Qt platform plugin \"wayland\": install qtwayland5, or " + choose;
        QTest::newRow("unknown QT_QPA_PLATFORM") << ":64999" << QString() << "nonsense" << QStringList()
                                                 << "no Qt platform plugin \"nonsense\": " + choose;
        QTest::newRow("unknown -platform") << QString() << QString() << QString() << QStringList { "-platform", "foo" }
                                           << "no Qt platform plugin \"foo\": " + choose;
        // The offscreen platform from the environment would show the window without any display,
        // so this failure proves that the option overrides the variable.
        QTest::newRow("-platform before QT_QPA_PLATFORM") << QString() << QString() << "offscreen"
                                                          << QStringList { "-platform", "foo" }
                                                          << "no Qt platform plugin \"foo\": " + choose;
        // Where qtwayland5 is installed (%wayland: rows only for there).
        QTest::newRow("wayland, no compositor") << QString() << "wayland-9" << "wayland" << QStringList()
                                                << "%wayland cannot connect to the Wayland display wayland-9";
        QTest::newRow("Wayland session, wayland installed")
            << QString() << "wayland-9" << QString() << QStringList()
            << "%wayland no X display: DISPLAY is not set; for this Wayland session set QT_QPA_PLATFORM=wayland";
    }
    void windowNeedsADisplay()
    {
        QFETCH(QString, display);
        QFETCH(QString, waylandDisplay);
        QFETCH(QString, platform);
        QFETCH(QStringList, options);
        QFETCH(QString, reason);
        const QStringList installed = installedPlatformPlugins();
        // Compared by prefix, because several Wayland keys can exist, such as wayland and
        // wayland-egl.
        const bool waylandInstalled = std::any_of(installed.cbegin(), installed.cend(),
                                                  [](const QString &plugin) { return plugin.startsWith("wayland"); });
        if (reason.contains("qtwayland5") && waylandInstalled)
            QSKIP("a Wayland platform plugin is installed here");
        if (reason.startsWith("%wayland ")) {
            if (!waylandInstalled)
                QSKIP("no Wayland platform plugin is installed here");
            // Takes off the mark with its trailing space, so that only the expected message is
            // left for the comparison.
            reason.remove(0, int(strlen("%wayland ")));
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Qt also looks at XDG_SESSION_TYPE when it picks a platform, so it has to go too for the
        // row to describe the whole situation.
        for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE" })
            environment.remove(QString::fromLatin1(name));
        const std::pair<const char *, QString> variables[] = { { "DISPLAY", display },
                                                               { "WAYLAND_DISPLAY", waylandDisplay },
                                                               { "QT_QPA_PLATFORM", platform } };
        for (const auto &variable : variables) {
            // An empty cell means that the variable stays unset, which is not the same as setting
            // it to an empty text.
            if (!variable.second.isEmpty())
                environment.insert(QString::fromLatin1(variable.first), variable.second);
        }
        // A usage error would come first where the program reads its options before Qt starts.
        const Result result = runHost(options + QStringList { "--plugin", EchoPlugin, "--dialog" }, environment);
        QCOMPARE(result.exitCode, int(ExitStatus::WindowFailed));
        QCOMPARE(result.out, QByteArray());
        // A build without the window gives the same exit status but its own message, whatever
        // display the row describes.
        QCOMPARE(QString::fromUtf8(result.err),
                 "drel-host: cannot show the dialog window: "
                     + (WithWindow ? QString(reason).replace("%installed", installed.join(", "))
                                   : QStringLiteral("this drel-host is built without the dialog window"))
                     + '\n');
    }

    // Help and version are printed where the window cannot be shown, the
    // window's options among them.
    void helpNeedsNoWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("begins");
        QTest::newRow("--dialog --help") << QStringList { "--dialog", "--help" } << QByteArray("Usage: drel-host [options]\n");
        QTest::newRow("-h --screenshot") << QStringList { "-h", "--screenshot", "x.png" } << QByteArray("Usage: drel-host [options]\n");
        QTest::newRow("--dialog --version") << QStringList { "--dialog", "--version" } << QByteArray("drel-host " NH_VERSION "\n");
    }
    void helpNeedsNoWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, begins);
        QProcessEnvironment environment = quietWithoutDisplay();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":64999"));
        // Creating a GUI application with an unknown platform ends in an abort by Qt. A clean exit
        // with status 0 therefore shows that help and version are answered without one, even when
        // --dialog or --screenshot is among the arguments.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nonsense"));
        const Result result = runHost(arguments, environment);
        QCOMPARE(result.err, QByteArray());
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.out.startsWith(begins), result.out.left(80).constData());
    }

    // The window sets "@NotificationsHistory:visible" once shown, after the actions.
    void windowReportsItselfVisible()
    {
        if (!WithWindow)
            QSKIP("built without the dialog window");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Replaces a value inherited from the session. The offscreen platform draws into memory,
        // so the window opens on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The variable is set to false on purpose: if the window's own report were missing or came
        // before the actions, false would be printed. Without --watch the host ends by itself
        // after printing.
        const Result result = runHost({ "--plugin", EchoPlugin, "--set", "@NotificationsHistory:visible=false", "--dialog",
                                        "--print", "@NotificationsHistory:visible" },
                                      environment);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray("{\"@NotificationsHistory:visible\":true}\n"));
    }

    void screenshotSavesTheWindow_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QByteArray>("head"); // the start of the file
        // The eight bytes that begin a PNG file. The escape \x89 ends before the P because P is no
        // hexadecimal digit.
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("saved") << "window.png" << 0 << "" << png;
        QTest::newRow("suffix in capitals") << "window.PNG" << 0 << "" << png;
        QTest::newRow("JPEG by its suffix") << "window.jpg" << 0 << "" << QByteArray("\xff\xd8\xff", 3);
        QTest::newRow("BMP by its suffix") << "window.bmp" << 0 << "" << QByteArray("BM");
        // The suffix is fine here and the failure comes from saving, so it counts as a window
        // failure. A suffix without an image format is a mistake in the arguments and gives the
        // usage status.
        QTest::newRow("folder missing") << "missing/window.png" << int(ExitStatus::WindowFailed) << "drel-host: cannot save the window's picture to %1\n"
                                        << QByteArray();
        // The expected text stops at the opening bracket, and the test looks for it within the
        // output, so whatever the host lists after it is left open.
        QTest::newRow("suffix of no image format")
            << "window.txt" << int(ExitStatus::UsageError) << "drel-host: cannot save the window's picture as %1: no image format for the suffix \"txt\" ("
            << QByteArray();
        QTest::newRow("no suffix") << "window" << int(ExitStatus::UsageError)
                                   << "drel-host: cannot save the window's picture as %1: no image format for the suffix \"\" ("
                                   << QByteArray();
    }
    void screenshotSavesTheWindow()
    {
        if (!WithWindow)
            QSKIP("built without the dialog window");
        QFETCH(QString, file);
        QFETCH(int, exitCode);
        QFETCH(QString, err);
        QFETCH(QByteArray, head);
        const QString path = m_dir.filePath(file);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The value is a list of pairs, each a time and an object with the flyer's text, id and
        // icon; this one holds a single pair, so the window has an entry to draw.
        const QString flyers = R"(@NotificationsHistory:flyers=[["2024-05-01T10:00:00Z",)"
                               R"({"value":"Up to date","id":"common:0","icon":":/status/status-ok-8.png"}]])";
        const Result result = runHost({ "--plugin", EchoPlugin, "--set", flyers, "--screenshot", path }, environment);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out, QByteArray());
        if (exitCode != 0) {
            QVERIFY2(result.err.contains(err.arg(path).toUtf8()), result.err.constData());
            // A failed run must not leave an empty or partly written picture behind.
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        QFile picture(path);
        QVERIFY(picture.open(QIODevice::ReadOnly));
        // 24 bytes reach just past the size in a PNG header: 8 bytes of signature, 4 of chunk
        // length and 4 of chunk type put the width at offset 16 and the height at 20, each a
        // big-endian number of 4 bytes.
        const QByteArray start = picture.read(24);
        QCOMPARE(start.left(head.size()), head);
        // The other formats keep their size elsewhere, so for them only the leading bytes are
        // checked.
        if (head.startsWith("\x89PNG")) {
            // The width and height in the header: the window's size.
            QCOMPARE(qFromBigEndian<quint32>(start.constData() + 16), 800u);
            QCOMPARE(qFromBigEndian<quint32>(start.constData() + 20), 420u);
        }
    }

    // A plugin that did not start is shown as such, not as an empty history.
    void screenshotShowsThePluginsFailure()
    {
        if (!WithWindow)
            QSKIP("built without the dialog window");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString empty = m_dir.filePath("empty.png");
        // The picture of a plugin that started but has published nothing, taken before
        // ECHO_FAIL_INIT enters the environment; it is what the second picture is held against.
        QCOMPARE(runHost({ "--plugin", EchoPlugin, "--screenshot", empty }, environment).exitCode, 0);
        environment.insert(QStringLiteral("ECHO_FAIL_INIT"), QStringLiteral("1"));
        const QString failed = m_dir.filePath("failed.png");
        const Result result = runHost({ "--plugin", EchoPlugin, "--screenshot", failed }, environment);
        // The picture is still saved although the status reports the failed plugin; opening the
        // second file further down depends on that.
        QCOMPARE(result.exitCode, int(ExitStatus::InitializeFailed));
        QVERIFY(result.err.contains("BasePlugin::Initialize() - Components initialization failed!"));
        QFile a(empty);
        QFile b(failed);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        // The two runs differ only in ECHO_FAIL_INIT and the output path, so a difference in the
        // bytes comes from what the window shows about the failure.
        QVERIFY(a.readAll() != b.readAll());
    }

    // Prints on every change until stopped; a stop (SIGTERM, or WM_CLOSE on
    // Windows) tears the plugin down.
    void watchesUntilStopped()
    {
        QProcess process;
        // The echo plugin counts @Echo:count down from the given number, one step per tick, which
        // gives the watch a known series of changes ending at 0.
        process.start(DrelHost, { "--plugin", EchoPlugin, "--set", "@Echo:countdown=3", "--watch", "--print", "@Echo:count" });
        process.closeWriteChannel();
        QList<int> counts;
        while (counts.isEmpty() || counts.last() > 0) {
            // The limit of ten seconds holds for each wait, not for the whole countdown, so a slow
            // machine passes while a silent host fails with a message.
            if (!process.canReadLine())
                QVERIFY2(process.waitForReadyRead(10000), "no line from drel-host --watch");
            // One read may bring several lines or part of one. Complete lines are taken here, and
            // a rest stays in the buffer until the next wait completes it.
            while (process.canReadLine()) {
                const QJsonObject object = QJsonDocument::fromJson(process.readLine()).object();
                QCOMPARE(object.keys(), QStringList { "@Echo:count" });
                // A null would read as 0 and end the loop; as the first line it is then caught by
                // the check that at least three values came.
                counts.append(object.value("@Echo:count").toInt());
            }
        }
        // Every change printed: 3 (unless a tick came before the first line), 2, 1, 0.
        QVERIFY2(counts.size() >= 3 && counts.first() <= 3, qPrintable(QString::number(counts.size())));
        // Each value must be exactly one less than the one before, as in 3, 2, 1, 0 or 2, 1, 0. A
        // skipped change or a line printed twice breaks the row.
        for (int i = 1; i < counts.size(); ++i)
            QCOMPARE(counts.at(i), counts.at(i - 1) - 1);

        // This asks the program to stop, unlike kill(), which would give it no chance to destroy
        // the plugin.
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        // On Unix a program ended by an unhandled SIGTERM is reported as crashed. A normal exit
        // with code 0 thus shows that the host catches the signal and leaves its event loop in
        // order.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardError().contains("EchoPlugin destroyed"));
    }

    void runsUntilStoppedWithoutPrint()
    {
        QProcess process;
        // waitForReadyRead() and readAll() act on the current read channel. Without this they
        // would watch standard output, which stays empty in this case, and the first wait would
        // time out.
        process.setReadChannel(QProcess::StandardError);
        process.start(DrelHost, { "--plugin", EchoPlugin });
        process.closeWriteChannel();
        QByteArray err;
        // The stop is sent only after the plugin has reported this step, so that it reaches a host
        // that is running its event loop and not one still starting. The text is collected over
        // several reads, as the line may arrive in pieces.
        while (!err.contains("BasePlugin::onEventLoopReady done")) {
            QVERIFY2(process.waitForReadyRead(10000), err.constData());
            err += process.readAll();
        }
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        // Reads standard output whatever the current channel is; without --print the host must
        // write nothing there.
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }
};

// The test program itself runs without a GUI application, so it needs no display; windows are
// opened only in the host processes that it starts.
QTEST_GUILESS_MAIN(TestDrelHost)
#include "tst_drelhost.moc"
