// SPDX-License-Identifier: MIT
#include "exitstatus.h"

#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString DrelHost = QStringLiteral(NH_DREL_HOST);
const QString EchoPlugin = QStringLiteral(NH_ECHO_PLUGIN);
const QString OtherPlugin = QStringLiteral(NH_OTHER_PLUGIN);
const QString NotAPlugin = QStringLiteral(NH_NOT_A_PLUGIN);
const bool WithWindow = NH_WITH_WINDOW;

struct Result
{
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

Result runHost(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(DrelHost, arguments);
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        qWarning() << "drel-host did not finish:" << arguments;
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = lines(process.readAllStandardOutput());
    result.err = lines(process.readAllStandardError());
    return result;
}

} // namespace

class TestDrelHost : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_textFile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_textFile = m_dir.filePath(QStringLiteral("libText.so"));
        QFile file(m_textFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
    }

    void helpListsTheOptions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::newRow("--help") << "--help";
        QTest::newRow("-h") << "-h";
        // The application takes no Qt options, so there are none to add.
        QTest::newRow("--help-all") << "--help-all";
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
        for (const char *option : { "-h, --help", "--plugin <FILE>", "--set <NAME=JSON>", "--fire <NAME>",
                                    "--print <NAME>", "--watch", "--dialog", "--screenshot <FILE>", "--version",
                                    "Exit status: 0 done; 1 the operation failed" })
            QVERIFY2(result.out.contains(option), option);
    }

    void version()
    {
        const Result result = runHost({ QStringLiteral("--version") });
        QCOMPARE(result.exitCode, int(ExitStatus::Success));
        QCOMPARE(result.out, QByteArray("drel-host " NH_VERSION "\n"));
        QCOMPARE(result.err, QByteArray());
    }

    void badPluginGivesOneLine_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("line");
        const QString missing = QStringLiteral("/nonexistent/libNothing.so");
        QTest::newRow("missing file") << missing << "drel-host: no plugin file " + missing;
        QTest::newRow("directory") << QDir::tempPath() << "drel-host: no plugin file " + QDir::tempPath();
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
        if (file.isEmpty()) {
            file = m_textFile;
            line = "drel-host: " + m_textFile + " is no Qt plugin";
        }
        const Result result = runHost({ QStringLiteral("--plugin"), file, QStringLiteral("--print"), QStringLiteral("@A:b") });
        QCOMPARE(result.exitCode, int(ExitStatus::PluginNotLoaded));
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(QString::fromUtf8(result.err), line + '\n');
    }

    void badArgumentsGiveOneLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("unknown option") << QStringList { "--nope" } << "Unknown option 'nope'.";
        QTest::newRow("missing value") << QStringList { "--print" } << "Missing value after '--print'.";
        QTest::newRow("positional argument") << QStringList { "extra" } << "unexpected argument: extra";
        QTest::newRow("set without value") << QStringList { "--set", "@A:b" } << "--set needs NAME=JSON: @A:b";
        QTest::newRow("set with bad JSON") << QStringList { "--set", "@A:b=nope" } << "--set @A:b: not a JSON value: nope";
        QTest::newRow("set with two values") << QStringList { "--set", "@A:b=1,2" } << "--set @A:b: not a JSON value: 1,2";
        QTest::newRow("malformed set name") << QStringList { "--set", "@A\\:b=1" } << "malformed variable name: @A\\:b";
        QTest::newRow("malformed print name") << QStringList { "--print", "A:b" } << "malformed variable name: A:b";
        QTest::newRow("malformed fire name") << QStringList { "--fire", "@A" } << "malformed variable name: @A";
        QTest::newRow("watch without print") << QStringList { "--watch" } << "--watch needs at least one --print";
        QTest::newRow("screenshot and print") << QStringList { "--screenshot", "/tmp/x.png", "--print", "@A:b" }
                                              << "--screenshot cannot be combined with --print";
        QTest::newRow("screenshot without file") << QStringList { "--screenshot=" } << "--screenshot needs a file name";
        QTest::newRow("line feed in a name") << QStringList { "--print", "@A:b\nc" } << "malformed variable name: @A:b\\nc";
        QTest::newRow("control character in a value")
            << QStringList { "--set", "@A:b=\x01" } << "--set @A:b: not a JSON value: \\x01";
        QTest::newRow("unknown option with a window") << QStringList { "--dialog", "--nope" } << "Unknown option 'nope'.";
        QTest::newRow("help with a bad option") << QStringList { "--help", "--nope" } << "Unknown option 'nope'.";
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
        const Result result = runHost(QStringList { "--plugin", EchoPlugin } + arguments, environment);
        QCOMPARE(result.exitCode, int(ExitStatus::UsageError));
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(QString::fromUtf8(result.err), "drel-host: " + line + '\n');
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
        const Result result = runHost({ QStringLiteral("--set"), QStringLiteral("@NotificationsHistory:visible=true"),
                                        QStringLiteral("--print"), QStringLiteral("@NotificationsHistory:flyers") },
                                      environment);
        QCOMPARE(result.out, QByteArray("{\"@NotificationsHistory:flyers\":[]}\n"));
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.err.contains("BasePlugin::Initialize started"));
    }

    void appliesActionsInOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("printed");
        QTest::newRow("later set wins") << QStringList { "--set", "@Echo:in=1", "--set", "@Echo:in=2", "--print", "@Echo:out" }
                                        << QByteArray(R"({"@Echo:out":2})");
        QTest::newRow("fire before set")
            << QStringList { "--fire", "@Echo:ping", "--set", "@Echo:in=5", "--print", "@Echo:seenAtPing" }
            << QByteArray(R"({"@Echo:seenAtPing":null})");
        QTest::newRow("set before fire")
            << QStringList { "--set", "@Echo:in=5", "--fire", "@Echo:ping", "--print", "@Echo:seenAtPing" }
            << QByteArray(R"({"@Echo:seenAtPing":5})");
        QTest::newRow("option=value forms")
            << QStringList { "--set=@Echo:in=5", "--fire=@Echo:ping", "--print=@Echo:seenAtPing" }
            << QByteArray(R"({"@Echo:seenAtPing":5})");
        QTest::newRow("JSON forms") << QStringList { "--set", R"(@Echo:in=[1,"a",{"k":true},null,2.5])", "--print", "@Echo:out" }
                                    << QByteArray(R"({"@Echo:out":[1,"a",{"k":true},null,2.5]})");
        QTest::newRow("equals sign in the value") << QStringList { "--set", R"(@Echo:in="a=b")", "--print", "@Echo:out" }
                                                  << QByteArray(R"({"@Echo:out":"a=b"})");
        QTest::newRow("date-times and hashes")
            << QStringList { "--fire", "@Echo:ping", "--fire", "@Echo:ping", "--print", "@Echo:stamp", "--print", "@Echo:pings" }
            << QByteArray(R"({"@Echo:pings":2,"@Echo:stamp":["2024-05-01T10:00:00Z",{"value":"hello"}]})");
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
        QVERIFY(result.err.contains("EchoPlugin destroyed"));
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
        environment.insert(QStringLiteral("ECHO_FAIL_INIT"), QStringLiteral("1"));
        const Result result =
            runHost(QStringList { "--plugin", EchoPlugin, "--set", "@Echo:in=1", "--print", "@Echo:out" } + options, environment);
        QCOMPARE(result.exitCode, int(ExitStatus::InitializeFailed));
        QCOMPARE(result.out, QByteArray("{\"@Echo:out\":null}\n"));
        // The loader names the plugin by its canonical path (with its drive on Windows).
        const QString plugin = QFileInfo(EchoPlugin).canonicalFilePath();
        QVERIFY(result.err.contains(("drel-host: warning: Initialize of " + plugin + " failed\n").toUtf8()));
    }

    // Without a display, or with one that cannot be reached, the window is
    // refused before anything is loaded, rather than left to the platform,
    // which would abort.
    void windowNeedsADisplay_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no DISPLAY") << QString() << QString() << "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
        // No server listens there (its TCP port would be past 65535).
        QTest::newRow("unreachable DISPLAY") << ":64999" << QString() << "cannot connect to the X display :64999";
        QTest::newRow("unreachable DISPLAY, xcb asked for") << ":64999" << "xcb" << "cannot connect to the X display :64999";
        QTest::newRow("DISPLAY of no form") << "no display here" << QString()
                                            << "cannot connect to the X display no display here";
    }
    void windowNeedsADisplay()
    {
        QFETCH(QString, display);
        QFETCH(QString, platform);
        QFETCH(QString, reason);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : { "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY" })
            environment.remove(QString::fromLatin1(name));
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        const Result result = runHost({ "--plugin", EchoPlugin, "--dialog" }, environment);
        QCOMPARE(result.exitCode, int(ExitStatus::WindowFailed));
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(QString::fromUtf8(result.err),
                 "drel-host: cannot show the dialog window: "
                     + (WithWindow ? reason : QStringLiteral("this drel-host is built without the dialog window")) + '\n');
    }

    // The window sets "@NotificationsHistory:visible" once shown, after the actions.
    void windowReportsItselfVisible()
    {
        if (!WithWindow)
            QSKIP("built without the dialog window");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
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
        const QByteArray png("\x89PNG\r\n\x1a\n", 8);
        QTest::newRow("saved") << "window.png" << 0 << "" << png;
        QTest::newRow("suffix in capitals") << "window.PNG" << 0 << "" << png;
        QTest::newRow("JPEG by its suffix") << "window.jpg" << 0 << "" << QByteArray("\xff\xd8\xff", 3);
        QTest::newRow("BMP by its suffix") << "window.bmp" << 0 << "" << QByteArray("BM");
        QTest::newRow("folder missing") << "missing/window.png" << int(ExitStatus::WindowFailed) << "drel-host: cannot save the window's picture to %1\n"
                                        << QByteArray();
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
        const QString flyers = R"(@NotificationsHistory:flyers=[["2024-05-01T10:00:00Z",)"
                               R"({"value":"Up to date","id":"common:0","icon":":/status/status-ok-8.png"}]])";
        const Result result = runHost({ "--plugin", EchoPlugin, "--set", flyers, "--screenshot", path }, environment);
        QCOMPARE(result.exitCode, exitCode);
        QCOMPARE(result.out, QByteArray());
        if (exitCode != 0) {
            QVERIFY2(result.err.contains(err.arg(path).toUtf8()), result.err.constData());
            QVERIFY(!QFileInfo::exists(path));
            return;
        }
        QFile picture(path);
        QVERIFY(picture.open(QIODevice::ReadOnly));
        const QByteArray start = picture.read(24);
        QCOMPARE(start.left(head.size()), head);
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
        QCOMPARE(runHost({ "--plugin", EchoPlugin, "--screenshot", empty }, environment).exitCode, 0);
        environment.insert(QStringLiteral("ECHO_FAIL_INIT"), QStringLiteral("1"));
        const QString failed = m_dir.filePath("failed.png");
        const Result result = runHost({ "--plugin", EchoPlugin, "--screenshot", failed }, environment);
        QCOMPARE(result.exitCode, int(ExitStatus::InitializeFailed));
        QVERIFY(result.err.contains("BasePlugin::Initialize() - Components initialization failed!"));
        QFile a(empty);
        QFile b(failed);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QVERIFY(a.readAll() != b.readAll());
    }

    // Prints on every change until stopped; a stop (SIGTERM, or WM_CLOSE on
    // Windows) tears the plugin down.
    void watchesUntilStopped()
    {
        QProcess process;
        process.start(DrelHost, { "--plugin", EchoPlugin, "--set", "@Echo:countdown=3", "--watch", "--print", "@Echo:count" });
        process.closeWriteChannel();
        QList<int> counts;
        while (counts.isEmpty() || counts.last() > 0) {
            if (!process.canReadLine())
                QVERIFY2(process.waitForReadyRead(10000), "no line from drel-host --watch");
            while (process.canReadLine()) {
                const QJsonObject object = QJsonDocument::fromJson(process.readLine()).object();
                QCOMPARE(object.keys(), QStringList { "@Echo:count" });
                counts.append(object.value("@Echo:count").toInt());
            }
        }
        // Every change printed: 3 (unless a tick came before the first line), 2, 1, 0.
        QVERIFY2(counts.size() >= 3 && counts.first() <= 3, qPrintable(QString::number(counts.size())));
        for (int i = 1; i < counts.size(); ++i)
            QCOMPARE(counts.at(i), counts.at(i - 1) - 1);

        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(process.readAllStandardError().contains("EchoPlugin destroyed"));
    }

    void runsUntilStoppedWithoutPrint()
    {
        QProcess process;
        process.setReadChannel(QProcess::StandardError);
        process.start(DrelHost, { "--plugin", EchoPlugin });
        process.closeWriteChannel();
        QByteArray err;
        while (!err.contains("BasePlugin::onEventLoopReady done")) {
            QVERIFY2(process.waitForReadyRead(10000), err.constData());
            err += process.readAll();
        }
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestDrelHost)
#include "tst_drelhost.moc"
