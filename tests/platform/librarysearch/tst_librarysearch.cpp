// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

// kex-settings and drel-host load no library from their working folder.
// There a library with a constructor lies under the name of each library the
// programs load (on Linux every library that they and the libraries of ours
// they load need, read with readelf; on Windows every DLL beside the
// programs), and the programs do their work with none of it run. That the
// planted file would run where it is searched for is shown by a control.
//
// On Windows the DLLs a program imports load before main, from the
// program's folder first; what main's restrictLibrarySearch() takes care of
// is what loads later: a plugin whose DLL is only in the working folder
// fails to load in drel-host, while the same load without the call (this
// test's process) takes it from there.

namespace {

const QString DrelHost = QStringLiteral(NH_DREL_HOST);
const QString KexSettings = QStringLiteral(NH_KEX_SETTINGS_TOOL);
const QString PlantedLibrary = QStringLiteral(NH_PLANTED_LIBRARY);
#ifdef Q_OS_WIN
// With its drive (under Wine Z:), as seen from another drive's working folder.
const QString PlantedDependencyPlugin = QFileInfo(QStringLiteral(NH_PLANTED_DEPENDENCY_PLUGIN)).absoluteFilePath();
#endif
// What the planted library writes into the working folder when it runs.
const QString Marker = QStringLiteral("planted-library-ran");

struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Result run(const QString &program, const QStringList &arguments, const QString &folder,
           const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        qWarning() << QFileInfo(program).fileName() << arguments << "did not finish";
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The file names of the libraries that the programs load by name.
QStringList loadedNames()
{
    QStringList names;
#ifdef Q_OS_WIN
    names = QDir(QFileInfo(DrelHost).path()).entryList({ QStringLiteral("*.dll") }, QDir::Files);
#else
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\)\\s+Shared library: \\[([^]]+)\\]"));
    for (const QString &binary : QStringLiteral(NH_OUR_BINARIES).split(QLatin1Char('|'))) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), { QStringLiteral("-d"), QStringLiteral("-W"), binary });
        if (!readelf.waitForFinished(30000) || readelf.exitCode() != 0)
            return QStringList();
        auto matches = needed.globalMatch(QString::fromLocal8Bit(readelf.readAllStandardOutput()));
        while (matches.hasNext())
            names.append(matches.next().captured(1));
    }
#endif
    names.removeDuplicates();
    return names;
}

bool plant(const QString &folder, const QStringList &names)
{
    for (const QString &name : names) {
        if (!QFile::copy(PlantedLibrary, QDir(folder).filePath(name)))
            return false;
    }
    return true;
}

} // namespace

class TestLibrarySearch : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_folder; // the working folder of every run, with the planted libraries
    QProcessEnvironment m_environment;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        const QStringList names = loadedNames();
        QVERIFY2(names.contains(QStringLiteral(
#ifdef Q_OS_WIN
                     "vm_kex_settings32.dll"
#else
                     "libsqlite3.so.0"
#endif
                     )),
                 qPrintable(names.join(' ')));
        QVERIFY(plant(m_folder.path(), names));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("KEX_SETTINGS_STORE"), m_folder.filePath(QStringLiteral("settings.db")));
        m_environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        m_environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    }

    // In order, on one store: each run does its work and runs no planted code.
    void plantedLibrariesRunNoCode_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("printed"); // a part of what it prints

        QTest::newRow("kex-settings add-flyer")
            << KexSettings << QStringList { "add-flyer", "--title", "Planted", "--time", "2024-05-06T09:00:00" } << "";
        QTest::newRow("kex-settings list") << KexSettings << QStringList { "list" } << "NQ_HistoricalFlyers";
        QTest::newRow("drel-host, loading the plugin and the settings library")
            << DrelHost << QStringList { "--set", "@NotificationsHistory:visible=true", "--print", "@NotificationsHistory:flyers" }
            << "\"value\":\"Planted\"";
    }
    void plantedLibrariesRunNoCode()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, printed);
        const Result result = run(program, arguments, m_folder.path(), m_environment);
        QVERIFY2(!QFile::exists(m_folder.filePath(Marker)), "a planted library ran");
        QVERIFY2(result.exitCode == 0, result.err.constData());
        QVERIFY2(result.out.contains(printed.toUtf8()), result.out.constData());
    }

    // The control: searched for, the planted library runs.
    void plantedLibraryRunsWhereSearched()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
#ifdef Q_OS_WIN
        QVERIFY(plant(folder.path(), { QFileInfo(PlantedLibrary).fileName() }));
        // This process keeps the system's search order, the working folder in it.
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(folder.path()));
        QLibrary plugin(PlantedDependencyPlugin);
        const bool loaded = plugin.load();
        QDir::setCurrent(previous);
        QVERIFY2(loaded, qPrintable(plugin.errorString()));
        plugin.unload();
#else
        const QString name = QStringLiteral("libsqlite3.so.0");
        QVERIFY(plant(folder.path(), { name }));
        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), folder.path());
        environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("libs"));
        const Result result = run(KexSettings, { "list" }, folder.path(), environment);
        // Linked with -z now (the Debian packages' hardening), the program stops
        // on the planted file's missing symbols before its constructor could
        // run: then the loader's account shows that it took the planted file
        // (the last file it tried for the name).
        if (!QFile::exists(folder.filePath(Marker))) {
            const QRegularExpression tried(QStringLiteral("trying file=(\\S*/%1)$").arg(QRegularExpression::escape(name)),
                                           QRegularExpression::MultilineOption);
            QString last;
            for (auto match = tried.globalMatch(QString::fromLocal8Bit(result.err)); match.hasNext();)
                last = match.next().captured(1);
            QCOMPARE(last, QDir(folder.path()).filePath(name));
        }
        return;
#endif
        QVERIFY(QFile::exists(folder.filePath(Marker)));
    }

    // Loaded after drel-host started, a plugin needing a DLL that lies only in
    // the working folder does not load, and the DLL does not run.
    void pluginDependencyNotFromTheWorkingFolder()
    {
#ifndef Q_OS_WIN
        QSKIP("a plugin's libraries are found by its own run path (the programs' do not reach them)");
#else
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(plant(folder.path(), { QFileInfo(PlantedLibrary).fileName() }));
        const Result result =
            run(DrelHost, { "--plugin", PlantedDependencyPlugin, "--print", "@A:b" }, folder.path(), m_environment);
        QVERIFY2(!QFile::exists(folder.filePath(Marker)), "the planted DLL ran");
        QCOMPARE(result.exitCode, 3);
        QVERIFY2(result.err.startsWith("drel-host: cannot load "), result.err.constData());
#endif
    }
};

QTEST_GUILESS_MAIN(TestLibrarySearch)
#include "tst_librarysearch.moc"
