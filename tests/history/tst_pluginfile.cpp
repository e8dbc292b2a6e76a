// SPDX-License-Identifier: MIT
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Checks the built plugin file from outside, without Qt's plugin loader. One test lists the file's
// exported symbols, from the export table on Windows and with nm elsewhere; the other has
// qtplugininfo print the embedded metadata as JSON and compares its fields. The tools are looked
// up by findTool and started by run, and a test whose tool is absent is skipped. The path is made
// absolute at start, so it no longer depends on the working folder.
const QString PluginFile = QFileInfo(QStringLiteral(NH_HISTORY_PLUGIN_FILE)).absoluteFilePath();

QString findTool(const QString &name, const QStringList &extraPaths = {})
{
    QString path = QStandardPaths::findExecutable(name);
    // With an explicit list findExecutable looks in those folders and not in PATH, so the extra
    // folders serve only as a fallback.
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(name, extraPaths);
    return path;
}

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // waitForFinished also returns false when the program could not be started. Every failure ends
    // in an empty array, which yields no symbols or an empty JSON object, so the caller's
    // comparison fails after the warning.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAllStandardError();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

#ifdef Q_OS_WIN
// The names in the DLL's export table, read from the file mapped as an image
// (its own imports are not loaded and it runs no code).
QStringList exportedNames(const QString &file)
{
    QStringList names;
    const QString native = QDir::toNativeSeparators(file);
    const HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t *>(native.utf16()), nullptr,
                                          DONT_RESOLVE_DLL_REFERENCES);
    if (!module)
        return names;
    // The module handle is the image's base address. Offsets in the headers are relative to it, so
    // adding them to base gives usable pointers.
    const auto *base = reinterpret_cast<const BYTE *>(module);
    const auto *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.Size != 0) {
        const auto *exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + directory.VirtualAddress);
        // AddressOfNames leads to an array of 32-bit offsets, one for each exported name. They too
        // are relative to base. The names are copied into QStrings, so they outlive FreeLibrary.
        const auto *nameAddresses = reinterpret_cast<const DWORD *>(base + exports->AddressOfNames);
        for (DWORD i = 0; i < exports->NumberOfNames; ++i)
            names.append(QString::fromLatin1(reinterpret_cast<const char *>(base + nameAddresses[i])));
    }
    FreeLibrary(module);
    return names;
}
#endif

} // namespace

// The built file as other tools see it.
class TestPluginFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exportsBothEntries()
    {
        QStringList entries;
#ifdef Q_OS_WIN
        for (const QString &name : exportedNames(PluginFile)) {
            if (name.startsWith(QLatin1String("qt_plugin_")))
                entries.append(name);
        }
#else
        const QString nm = findTool(QStringLiteral("nm"));
        if (nm.isEmpty())
            QSKIP("nm is not installed");
        const QByteArray symbols = run(nm, { QStringLiteral("-D"), QStringLiteral("--defined-only"), PluginFile });
        for (const QByteArray &line : symbols.split('\n')) {
            // A line of nm has an address, a type and a name, as in "0000000000001139 T
            // qt_plugin_instance". T marks a global symbol in the code section.
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() == 3 && fields.at(1) == "T" && fields.at(2).startsWith("qt_plugin_"))
                entries.append(QString::fromLatin1(fields.at(2)));
        }
#endif
        // Sorted so that the order in which the symbols are listed does not matter; a further
        // qt_plugin_ entry fails the test as much as a lacking one.
        entries.sort();
        QCOMPARE(entries, (QStringList { "qt_plugin_instance", "qt_plugin_query_metadata" }));
    }

    // Qt 5.15 writes its own "archreq" and its own version, and no
    // "MetaData" without a metadata file.
    void qtPluginInfoReadsTheMetaData()
    {
        const QString tool = findTool(QStringLiteral("qtplugininfo"), { QStringLiteral("/usr/lib/qt5/bin") });
        if (tool.isEmpty())
            QSKIP("qtplugininfo is not installed (Debian: qttools5-dev-tools)");
        const QJsonObject metaData = QJsonDocument::fromJson(run(tool, { QStringLiteral("--full-json"), PluginFile })).object();
        QStringList keys = metaData.keys();
        // QJsonObject returns its keys sorted, capitals before small letters, hence "IID" first.
        QCOMPARE(keys, (QStringList { "IID", "archreq", "className", "debug", "version" }));
        QCOMPARE(metaData.value("IID").toString(), QStringLiteral("com.velmora.kex.flyer.NotificationsHistoryPlugin"));
        QCOMPARE(metaData.value("className").toString(), QStringLiteral("NotificationsHistoryPlugin"));
        // The patch number is left out: 5.15.x gives (5 << 16) | (15 << 8) = 331520.
        QCOMPARE(metaData.value("version").toInt(), (QT_VERSION_MAJOR << 16) | (QT_VERSION_MINOR << 8));
#ifdef QT_NO_DEBUG
        // The expected value follows this test's own build type, so test and plugin must be built
        // alike.
        QCOMPARE(metaData.value("debug").toBool(), false);
#else
        QCOMPARE(metaData.value("debug").toBool(), true);
#endif
        QVERIFY(metaData.value("archreq").isDouble());
    }
};

QTEST_GUILESS_MAIN(TestPluginFile)
#include "tst_pluginfile.moc"
