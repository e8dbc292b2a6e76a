// SPDX-License-Identifier: MIT
#include "delayloadcontext.h"
#include "delayloadtesting.h"
#include "kexsettingsapi.h"
#include "settingslibraryloader.h"

#include <QTemporaryDir>
#include <QtTest>

// Finding and binding real libraries with the system's own loader: stand-in
// libraries copied beside this program, to a path named in the registry
// stand-in, or nowhere.

class TestDelayLoadLibrary : public QObject
{
    Q_OBJECT

private:
    // Passed through the data table as int, which needs no meta-type of its own, and cast back in
    // loadsFrom().
    enum Place { Nowhere, Beside, Registry, BesideAndRegistry };

    const QString m_fileName = QString::fromLatin1(settingsLibraryFileName());
    QTemporaryDir m_dir;
    QString m_beside;
    QString m_named;
    QString m_registryFile;

    void nameInRegistry(const QString &path)
    {
        QString escaped = path;
        // Backslashes are doubled before quotes are escaped. In the other order the backslash put
        // before a quote would be doubled too, and the quote would end the value early.
        escaped.replace("\\", "\\\\").replace("\"", "\\\"");
        QFile file(m_registryFile);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[HKEY_LOCAL_MACHINE\\Software\\Velmora\\KEX\\Delay Loading\\100]\n\"" + m_fileName.toUtf8()
                   + "\"=\"" + escaped.toUtf8() + "\"\n");
    }

    void place(const QString &fixture, Place where)
    {
        // QFile::copy() does not overwrite, so this relies on init() having removed earlier
        // copies.
        if (where == Beside || where == BesideAndRegistry)
            QVERIFY(QFile::copy(fixture, m_beside));
        if (where == Registry || where == BesideAndRegistry) {
            QVERIFY(QFile::copy(fixture, m_named));
            nameInRegistry(m_named);
        }
    }

    void removeAll()
    {
        // Removing a file that is not there merely returns false, so this can run whatever the
        // test had placed.
        QFile::remove(m_beside);
        QFile::remove(m_named);
        QFile::remove(m_registryFile);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_beside = QCoreApplication::applicationDirPath() + "/" + m_fileName;
        // Any file name will do when the registry names the full path.
        m_named = m_dir.filePath("named-kex-settings.so");
        m_registryFile = m_dir.filePath("registry-standin.reg");
        qputenv("REGISTRY_STANDIN_FILE", QFile::encodeName(m_registryFile));
    }

    // Runs before each test and each data row, so none starts with a library, a registry file or a
    // binding left by another.
    void init()
    {
        removeAll();
        resetDelayLoadingForTesting();
    }

    // Runs after failed and skipped tests too. The loading state is reset before the library files
    // are deleted.
    void cleanup()
    {
        resetDelayLoadingForTesting();
        removeAll();
    }

    void loadsFrom_data()
    {
        QTest::addColumn<int>("where");
        QTest::addColumn<QString>("loadedFrom"); // beside, named or empty for none
        QTest::newRow("beside the executable") << int(Beside) << "beside";
        QTest::newRow("named in the registry") << int(Registry) << "named";
        QTest::newRow("beside wins over the registry") << int(BesideAndRegistry) << "beside";
        QTest::newRow("nowhere") << int(Nowhere) << "";
    }

    void loadsFrom()
    {
        QFETCH(int, where);
        QFETCH(QString, loadedFrom);
        // The row without a library means something only if the system directory has none either,
        // as one there could be loaded.
        if (loadedFrom.isEmpty() && QFile::exists(SYSTEM_LIBRARY_DIR "/" + m_fileName))
            QSKIP("a settings library is installed in the system directory");
        place(FIXTURE_COMPLETE, Place(where));

        QCOMPARE(loadSettingsLibrary(), !loadedFrom.isEmpty());
        if (loadedFrom.isEmpty()) {
            // With no library the call still returns, with the general error.
            QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
            return;
        }
        // The fixture's description is the path it was loaded from, which shows which of the two
        // copies answered.
        QCOMPARE(QString::fromLocal8Bit(KEXSettingsGetErrorDescription(0)),
                 loadedFrom == "beside" ? m_beside : m_named);
        KEXHandle table = 0;
        // Both arguments and the out pointer must get through: from 40 and the two-letter name the
        // fixture makes 42.
        QCOMPARE(KEXSettingsGetTable(40, "ab", &table), 0);
        QCOMPARE(table, KEXHandle(42));
        // This code comes from the fixture itself; without a library the same call gives
        // KEX_ERROR_GENERAL.
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_NOT_FOUND));
        // Asking again once the library is loaded must still report success.
        QVERIFY(loadSettingsLibrary());
    }

    void registryPathThatDoesNotLoad_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing file") << m_dir.filePath("missing.so");
        // The registry file names itself: nameInRegistry() has written it by then, so the path
        // exists but holds plain text.
        QTest::newRow("not a library") << m_registryFile;
        QTest::newRow("a directory") << m_dir.path();
    }

    void registryPathThatDoesNotLoad()
    {
        QFETCH(QString, path);
        if (QFile::exists(SYSTEM_LIBRARY_DIR "/" + m_fileName))
            QSKIP("a settings library is installed in the system directory");
        nameInRegistry(path);
        QVERIFY(!loadSettingsLibrary());
        // The exported function would give only a general error; callDelayLoaded() tells the
        // reason, here that no library was found.
        QCOMPARE(callDelayLoaded(100, &KEXSettingsDelayLoadInitialize), int(DelayLoadLibraryNotFound));
    }

    // A library in the current directory is never taken: not through a
    // relative path in the registry, nor a bare file name there.
    void notFromTheCurrentDirectory_data()
    {
        QTest::addColumn<QString>("named");
        QTest::newRow("relative path") << "./" + m_fileName;
        QTest::newRow("relative path of another name") << QStringLiteral("named-kex-settings.so");
        QTest::newRow("bare file name") << m_fileName;
    }

    void notFromTheCurrentDirectory()
    {
        QFETCH(QString, named);
        if (QFile::exists(SYSTEM_LIBRARY_DIR "/" + m_fileName))
            QSKIP("a settings library is installed in the system directory");
        // Working copies lie in the directory under both names, so a failure to load shows that
        // the place was refused, not that the file was missing.
        QVERIFY(QFile::copy(FIXTURE_COMPLETE, m_dir.filePath(m_fileName)));
        QVERIFY(QFile::copy(FIXTURE_COMPLETE, m_named));
        nameInRegistry(named);
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // The result is kept and checked only after the directory is restored and the copy
        // removed, since a failing check returns at once. removeAll() does not know this copy, and
        // one left behind would make the next row's copy fail.
        const bool loaded = loadSettingsLibrary();
        QVERIFY(QDir::setCurrent(previous));
        QFile::remove(m_dir.filePath(m_fileName));
        QVERIFY(!loaded);
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
    }

    void libraryLackingAFunction()
    {
        place(FIXTURE_LACKING, Beside);
        // Loading succeeds although a function is lacking; that comes to light only when the
        // function is called.
        QVERIFY(loadSettingsLibrary());
        // The 7 is a marker: a failed call must not write to the out pointer.
        KEXHandle table = 7;
        QCOMPARE(KEXSettingsGetTable(40, "ab", &table), std::int32_t(KEX_ERROR_GENERAL));
        // Repeated on purpose: a second call after the failed lookup must give the same error.
        QCOMPARE(KEXSettingsGetTable(40, "ab", &table), std::int32_t(KEX_ERROR_GENERAL));
        QCOMPARE(table, KEXHandle(7));
        // The lambda supplies the arguments, so that the call can run under callDelayLoaded() and
        // give the precise reason instead of the general error.
        QCOMPARE(callDelayLoaded(100, []() -> std::int32_t {
                     KEXHandle table = 0;
                     return KEXSettingsGetTable(0, "ab", &table);
                 }),
                 int(DelayLoadFunctionNotFound));
        // The library's other functions work.
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_NOT_FOUND));
        QCOMPARE(QString::fromLocal8Bit(KEXSettingsGetErrorDescription(0)), m_beside);
    }
};

QTEST_GUILESS_MAIN(TestDelayLoadLibrary)
#include "tst_delayloadlibrary.moc"
