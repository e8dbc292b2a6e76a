// SPDX-License-Identifier: MIT
#include "delayloadcontext.h"
#include "delayloadtesting.h"
#include "kexsettingsapi.h"
#include "settingslibraryloader.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

// The search and the binding against a system that records what it is asked.

namespace {

// A type of 0 marks "no value" in the test tables. The bytes are kept as the registry would hold
// them, closing NULs included, so their count is the size queryValue reports.
struct FakeValue
{
    std::uint32_t type = 0;
    QByteArray data;
};

// What the fake system holds and what it was asked, shared with the test.
struct FakeState
{
    // Held by every FakeSystem call, because one test binds from eight threads at once. It is not
    // recursive, so a helper that runs under it must not lock it again.
    std::mutex mutex;
    QStringList log;
    QString executablePath;             // empty: none
    QSet<QString> loadable;             // paths that load
    QHash<QString, FakeValue> registry; // key path -> the value named by the file name
    QString systemDirectory;            // empty: the call fails
    QHash<QByteArray, void *> functions;
    QHash<QString, int> references;     // by loaded path

    // The caller must already hold the mutex; locking here as well would deadlock.
    void record(const QString &line)
    {
        log << line;
    }
};

QString text(const wchar_t *units)
{
    return units ? QString::fromWCharArray(units) : QString("(null)");
}

// Copies like the Win32 calls: the length when it fits, else size, cut.
std::uint32_t copyOut(const QString &value, wchar_t *buffer, std::uint32_t size)
{
    // The size must be at least 1, since size - 1 would wrap for 0. A path of 311 units in a
    // buffer of 260 leaves 259 units and the NUL and returns 260; with 520 it is copied whole and
    // returns 311.
    const std::wstring units = value.toStdWString();
    const std::size_t length = std::min<std::size_t>(units.size(), size - 1);
    units.copy(buffer, length);
    buffer[length] = L'\0';
    // A value of exactly size units does not fit either, because the NUL needs a place. A result
    // equal to size therefore means the text was cut.
    return units.size() < size ? std::uint32_t(units.size()) : size;
}

// The loader owns this object, while the state is shared with the test, which can go on reading
// the log and changing the answers. Each call locks the state, logs one line and then answers from
// the state, so failed calls are in the log too.
class FakeSystem : public DelayLoadSystem
{
public:
    explicit FakeSystem(std::shared_ptr<FakeState> state) : m_state(std::move(state)) {}

    // The root and the access mask go into the log line rather than being checked here. A wrong
    // root appears as "?" and fails the comparison with the expected log.
    long openKey(DelayLoadKey root, const wchar_t *subKey, std::uint32_t, std::uint32_t access,
                 DelayLoadKey *result) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        const QString path = text(subKey);
        m_state->record(QString("openKey %1 %2 0x%3")
                            .arg(root == delayLoadLocalMachine() ? "HKLM" : "?", path)
                            .arg(access, 0, 16));
        *result = nullptr;
        if (!m_state->registry.contains(path))
            return 2;
        // The handle is the address of the list element. A std::list never moves its elements, so
        // handles given out earlier stay valid when more keys are opened.
        m_keys.push_back(path);
        *result = &m_keys.back();
        return 0;
    }

    // Answers the usual pair of calls: null data asks for type and size, and a second call with a
    // buffer fetches the bytes. The size parameter is the capacity on the way in and the value's
    // size on the way out.
    long queryValue(DelayLoadKey key, const wchar_t *name, std::uint32_t *type, std::uint8_t *data,
                    std::uint32_t *size) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->record(QString("queryValue %1 %2").arg(text(name), data ? QString("data %1").arg(*size) : "size"));
        const FakeValue value = m_state->registry.value(*static_cast<QString *>(key));
        // The value must be named exactly like the library file; another name fails even when the
        // key exists.
        if (QString::fromStdString(settingsLibraryFileName()) != text(name))
            return 2;
        *type = value.type;
        // Keep the caller's capacity before the next line overwrites it, or the check for a short
        // buffer would compare the value's size with itself.
        const std::uint32_t available = *size;
        *size = std::uint32_t(value.data.size());
        // The type is already set at this point, so a caller can reject a value after the size
        // query without ever reading its data.
        if (!data)
            return 0;
        if (available < *size)
            return 234;
        std::memcpy(data, value.data.constData(), *size);
        return 0;
    }

    // The key's string stays in the list, so a forgotten or doubled close is seen only through the
    // log.
    long closeKey(DelayLoadKey) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->record("closeKey");
        return 0;
    }

    // Only the null module, which stands for the executable, has a path. A query for another
    // module fails and leaves its own mark in the log.
    std::uint32_t moduleFileName(DelayLoadModule module, wchar_t *buffer, std::uint32_t size) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->record(QString("moduleFileName %1%2").arg(size).arg(module ? " of a module" : ""));
        if (module || m_state->executablePath.isEmpty())
            return 0;
        return copyOut(m_state->executablePath, buffer, size);
    }

    // The path must match an entry in loadable character for character; nothing is normalised or
    // searched for. Each success adds a reference, which only freeLibrary takes away.
    DelayLoadModule loadLibrary(const wchar_t *path) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        const QString name = text(path);
        m_state->record("loadLibrary " + name);
        if (!m_state->loadable.contains(name))
            return nullptr;
        ++m_state->references[name];
        return moduleOf(name);
    }

    std::uint32_t systemDirectory(wchar_t *buffer, std::uint32_t size) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->record(QString("systemDirectory %1").arg(size));
        if (m_state->systemDirectory.isEmpty())
            return 0;
        return copyOut(m_state->systemDirectory, buffer, size);
    }

    // A name that is not in the table gives null, which is how tests make a function missing from
    // a library that did load.
    void *procAddress(DelayLoadModule module, const char *name) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        m_state->record(QString("procAddress %1").arg(name));
        return module ? m_state->functions.value(name) : nullptr;
    }

    // Takes back one reference, so the count by path is loads minus frees. The module must come
    // from loadLibrary, because it is read as a pointer to the path.
    bool freeLibrary(DelayLoadModule module) override
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        const QString name = *static_cast<const QString *>(module);
        m_state->record("freeLibrary " + name);
        --m_state->references[name];
        return true;
    }

private:
    // A module is the address of its path, stable while the system lives.
    DelayLoadModule moduleOf(const QString &path)
    {
        // Loading a path twice must give the same handle, as the real call does, so that threads
        // racing to bind agree on the module. The caller holds the mutex.
        for (QString &known : m_modules) {
            if (known == path)
                return &known;
        }
        m_modules.push_back(path);
        return &m_modules.back();
    }

    std::shared_ptr<FakeState> m_state;
    std::list<QString> m_keys;
    std::list<QString> m_modules;
};

// The library's functions, as the fake system hands them out.
std::atomic<int> g_initializeCalls{0};

// Returns a nonzero number on purpose: the tests expect 0 from a guarded call that ran this, which
// shows that the function's own result is dropped.
std::int32_t KEX_SETTINGS_CALL fakeDelayLoadInitialize()
{
    ++g_initializeCalls;
    return 5;
}

// The table depends on both inputs and the result is a fixed 7, so a test can see that arguments,
// output pointer and return value all pass through. Session 5 with "abc" gives 5 + 3 = 8.
std::int32_t KEX_SETTINGS_CALL fakeGetTable(KEXHandle session, const char *name, KEXHandle *table)
{
    *table = session + std::strlen(name);
    return 7;
}

const QString Executable = "/opt/host/bin/drel-host";
const QString FileName = QString::fromLatin1(settingsLibraryFileName());
const QString Beside = "/opt/host/bin/" + FileName;
const QString Key100 = "Software\\Velmora\\KEX\\Delay Loading\\100";
const QString LegacyKey = "Software\\Ambervale\\Velmora\\Delay Loading";
const QString SystemDirectory = "/usr/lib/kex";
const QString InSystemDirectory = SystemDirectory + "/" + FileName;

const QString Bind = "procAddress KEXSettingsDelayLoadInitialize";
// The log of the first search step when the executable's path fits the first buffer of 260 units.
// Rows with a longer, missing or relative path spell out their own lines.
const QStringList ExecutableStep = {"moduleFileName 260", "loadLibrary " + Beside};
// The last step of the search. A row whose system directory is unusable expects only the first of
// these two lines.
const QStringList SystemStep = {"systemDirectory 261", "loadLibrary " + InSystemDirectory};
const QString OpenKey100 = "openKey HKLM " + Key100 + " 0x20019";
const QString AskSize = "queryValue " + FileName + " size";

// The registry value's data: texts of wchar_t units, each with its NUL, a multi-string ended by one more.
FakeValue textValue(std::uint32_t type, const QStringList &strings)
{
    // For the multi-string {"/a/lib.so", "/b/lib.so"} this grows to 9 + 1 + 9 + 1 units, and the
    // extra NUL makes 21. A plain text of 9 units takes 10.
    std::wstring units;
    for (const QString &string : strings)
        units += string.toStdWString() + L'\0';
    if (type == DelayLoadRegistry::TypeMultiString)
        units += L'\0';
    // The size is in bytes, not units, and so depends on the width of wchar_t: 21 units are 84
    // bytes where it is four bytes wide. QByteArray copies them, so the local string may go.
    return {type, QByteArray(reinterpret_cast<const char *>(units.data()), int(units.size() * sizeof(wchar_t)))};
}

// The log of a complete read: open, ask the size, fetch exactly that many bytes, close. The close
// comes before any load of the path found. Values rejected by type stop after the size query and
// do not use this.
QStringList readValue(const FakeValue &value)
{
    return {OpenKey100, AskSize, QString("queryValue %1 data %2").arg(FileName).arg(value.data.size()), "closeKey"};
}

} // namespace

// Lets a FakeValue travel in a QVariant, which the data columns and QFETCH rely on. The macro has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FakeValue)

class TestDelayLoadSearch : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<FakeState> m_state;

    // Empties the log as it returns it, so each comparison covers only the calls made since the
    // one before.
    QStringList takeLog()
    {
        std::lock_guard<std::mutex> locker(m_state->mutex);
        QStringList log = m_state->log;
        m_state->log.clear();
        return log;
    }

private slots:
    // Qt Test runs this before every test function and every data row. The new state has no
    // loadable path and no registry key, so a test that adds neither finds no library. The loader
    // is reset with a new fake system, so that bindings from an earlier test do not hide the
    // search.
    void init()
    {
        m_state = std::make_shared<FakeState>();
        m_state->executablePath = Executable;
        m_state->systemDirectory = SystemDirectory;
        m_state->functions.insert("KEXSettingsDelayLoadInitialize", reinterpret_cast<void *>(&fakeDelayLoadInitialize));
        m_state->functions.insert("KEXSettingsGetTable", reinterpret_cast<void *>(&fakeGetTable));
        resetDelayLoadingForTesting(std::make_unique<FakeSystem>(m_state));
        g_initializeCalls = 0;
    }

    // Each row gives the system's contents, the expected result and the complete log. Since the
    // log is compared exactly, a row also proves which steps were not taken.
    void searchOrder_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QStringList>("loadable");
        QTest::addColumn<FakeValue>("value"); // type 0: no key
        QTest::addColumn<QString>("systemDirectory");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("log");

        const FakeValue none;
        const FakeValue named = textValue(DelayLoadRegistry::TypeString, {"/srv/kex/lib.so"});
        // All three places hold a loadable library, yet the log ends after the first: a hit beside
        // the executable means the registry is not even opened.
        QTest::newRow("beside the executable, before the registry")
            << Executable << QStringList{Beside, "/srv/kex/lib.so", InSystemDirectory} << named << SystemDirectory
            << 0 << ExecutableStep + QStringList{Bind};
        QTest::newRow("path named in the registry")
            << Executable << QStringList{"/srv/kex/lib.so", InSystemDirectory} << named << SystemDirectory << 0
            << ExecutableStep + readValue(named) + QStringList{"loadLibrary /srv/kex/lib.so", Bind};

        // The literal path with its percent signs is the only one that loads, so an expanded path
        // would fail the row.
        const FakeValue expand = textValue(DelayLoadRegistry::TypeExpandString, {"/opt/%KEXDIR%/lib.so"});
        QTest::newRow("REG_EXPAND_SZ passed unexpanded")
            << Executable << QStringList{"/opt/%KEXDIR%/lib.so"} << expand << SystemDirectory << 0
            << ExecutableStep + readValue(expand) + QStringList{"loadLibrary /opt/%KEXDIR%/lib.so", Bind};

        // Only a full path is loaded: the others would be found from the
        // current directory or by the system's library search.
        for (const QString &path : {QStringLiteral("kex/lib.so"), QStringLiteral("./lib.so"), FileName,
                                    QStringLiteral("%KEXDIR%/lib.so")}) {
            // The path itself is made loadable, so trying it would succeed and change the log. The
            // search has to skip it and go on to the system directory.
            const FakeValue relative = textValue(DelayLoadRegistry::TypeExpandString, {path});
            QTest::addRow("registry path %s is not loaded", qPrintable(path))
                << Executable << QStringList{path, InSystemDirectory} << relative << SystemDirectory << 0
                << ExecutableStep + readValue(relative) + SystemStep + QStringList{Bind};
        }

        // Only the second string would load, and the result is still 1. After the first one fails,
        // the search moves to the system directory.
        const FakeValue multi = textValue(DelayLoadRegistry::TypeMultiString, {"/a/lib.so", "/b/lib.so"});
        QTest::newRow("REG_MULTI_SZ: only the first string counts")
            << Executable << QStringList{"/b/lib.so"} << multi << SystemDirectory << 1
            << ExecutableStep + readValue(multi) + QStringList{"loadLibrary /a/lib.so"} + SystemStep;

        const FakeValue missing = textValue(DelayLoadRegistry::TypeString, {"/missing/lib.so"});
        QTest::newRow("registry path that does not load falls through to the system directory")
            << Executable << QStringList{InSystemDirectory} << missing << SystemDirectory << 0
            << ExecutableStep + readValue(missing) + QStringList{"loadLibrary /missing/lib.so"} + SystemStep
                   + QStringList{Bind};

        // The size query already reveals the type, so no data query follows, but the key must
        // still be closed.
        const FakeValue number = {DelayLoadRegistry::TypeDword, QByteArray(4, '\1')};
        QTest::newRow("value of another type is skipped")
            << Executable << QStringList{InSystemDirectory} << number << SystemDirectory << 0
            << ExecutableStep + QStringList{OpenKey100, AskSize, "closeKey"} + SystemStep + QStringList{Bind};

        // The empty path is loadable here, so passing it to loadLibrary would be noticed. Its data
        // is not empty: it holds the one NUL.
        const FakeValue empty = textValue(DelayLoadRegistry::TypeString, {""});
        QTest::newRow("empty text is skipped")
            << Executable << QStringList{InSystemDirectory, ""} << empty << SystemDirectory << 0
            << ExecutableStep + readValue(empty) + SystemStep + QStringList{Bind};

        // No key was opened, so neither a query nor a close may follow.
        QTest::newRow("no registry key") << Executable << QStringList{InSystemDirectory} << none << SystemDirectory
                                         << 0 << ExecutableStep + QStringList{OpenKey100} + SystemStep
                                                    + QStringList{Bind};
        QTest::newRow("nothing found") << Executable << QStringList() << named << SystemDirectory << 1
                                       << ExecutableStep + readValue(named)
                                              + QStringList{"loadLibrary /srv/kex/lib.so"} + SystemStep;
        QTest::newRow("no executable path")
            << QString() << QStringList{InSystemDirectory} << none << SystemDirectory << 0
            << QStringList{"moduleFileName 260", OpenKey100} + SystemStep + QStringList{Bind};

        // The path has 301 + 10 = 311 units. The first call fills all 260 and returns 260, which
        // means cut, so the buffer grows to 520 and the second call returns 311.
        const QString deep = "/" + QString(300, 'd');
        QTest::newRow("long executable path doubles the buffer")
            << deep + "/drel-host" << QStringList{deep + "/" + FileName} << none << SystemDirectory << 0
            << QStringList{"moduleFileName 260", "moduleFileName 520", "loadLibrary " + deep + "/" + FileName, Bind};
        // The loadable entry is what a search would try if it took the whole name for a directory.
        // It must not appear in the log.
        QTest::newRow("executable path without a separator is no full path")
            << "drel-host" << QStringList{"drel-host/" + FileName, InSystemDirectory} << none << SystemDirectory << 0
            << QStringList{"moduleFileName 260", OpenKey100} + SystemStep + QStringList{Bind};
        QTest::newRow("relative executable path")
            << "bin/drel-host" << QStringList{"bin/" + FileName} << none << SystemDirectory << 1
            << QStringList{"moduleFileName 260", OpenKey100} + SystemStep;
        // The directory is asked for, but a relative answer is not used: the log ends without a
        // load although the file would load.
        QTest::newRow("relative system directory")
            << Executable << QStringList{"usr/lib/kex/" + FileName} << none << "usr/lib/kex" << 1
            << ExecutableStep + QStringList{OpenKey100, "systemDirectory 261"};
        QTest::newRow("no system directory")
            << Executable << QStringList{InSystemDirectory} << none << QString() << 1
            << ExecutableStep + QStringList{OpenKey100, "systemDirectory 261"};
        // The 301 units do not fit into 261. Unlike the executable's path, this one is not asked
        // for again with a larger buffer; the step is given up.
        QTest::newRow("system directory too long")
            << Executable << QStringList{InSystemDirectory} << none << "/" + QString(300, 's') << 1
            << ExecutableStep + QStringList{OpenKey100, "systemDirectory 261"};
    }

    void searchOrder()
    {
        QFETCH(QString, executable);
        QFETCH(QStringList, loadable);
        QFETCH(FakeValue, value);
        QFETCH(QString, systemDirectory);
        QFETCH(int, result);
        QFETCH(QStringList, log);

        m_state->executablePath = executable;
        m_state->loadable = QSet<QString>(loadable.begin(), loadable.end());
        // Type 0 leaves the registry without the key, so openKey itself fails.
        if (value.type != 0)
            m_state->registry.insert(Key100, value);
        m_state->systemDirectory = systemDirectory;

        QCOMPARE(callDelayLoaded(100, &KEXSettingsDelayLoadInitialize), result);
        QCOMPARE(takeLog(), log);
        // The guarded function runs exactly once when it could be bound and not at all when the
        // search failed.
        QCOMPARE(g_initializeCalls.load(), result == 0 ? 1 : 0);
    }

    // What the plugin reports when nothing loads: the directory of every full
    // path the search tried, in order; paths that are not tried do not count.
    void searchedDirectories_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("named");      // the registry's text; empty: no key
        QTest::addColumn<QStringList>("loadable");
        QTest::addColumn<QStringList>("directories");

        QTest::newRow("nothing found") << Executable << "/srv/kex/lib.so" << QStringList()
                                       << QStringList{"/opt/host/bin", "/srv/kex", SystemDirectory};
        // Neither relative path leaves a directory behind, so only the system directory remains.
        QTest::newRow("relative registry path and executable path are not tried")
            << "bin/drel-host" << "kex/lib.so" << QStringList() << QStringList{SystemDirectory};
        // Cutting "/lib.so" at its last separator must leave "/", not an empty text.
        QTest::newRow("a library in the root directory") << Executable << "/lib.so" << QStringList()
                                                         << QStringList{"/opt/host/bin", "/", SystemDirectory};
        QTest::newRow("found beside: the search ended there")
            << Executable << "/srv/kex/lib.so" << QStringList{Beside} << QStringList{"/opt/host/bin"};
    }

    void searchedDirectories()
    {
        QFETCH(QString, executable);
        QFETCH(QString, named);
        QFETCH(QStringList, loadable);
        QFETCH(QStringList, directories);

        m_state->executablePath = executable;
        m_state->loadable = QSet<QString>(loadable.begin(), loadable.end());
        if (!named.isEmpty())
            m_state->registry.insert(Key100, textValue(DelayLoadRegistry::TypeString, {named}));

        // Only the row that makes a path loadable expects success. The directories are read
        // afterwards, since the call is what runs the search.
        QCOMPARE(loadSettingsLibrary(), !loadable.isEmpty());
        QStringList searched;
        for (const std::wstring &directory : settingsLibrarySearchedDirectories())
            searched << QString::fromStdWString(directory);
        QCOMPARE(searched, directories);
    }

    void libraryWithoutTheEntryPoint()
    {
        m_state->loadable = {Beside};
        m_state->functions.remove("KEXSettingsDelayLoadInitialize");
        // Finding the library without the function is a different failure from finding no library,
        // and the search does not go on to the registry or the system directory.
        QCOMPARE(callDelayLoaded(100, &KEXSettingsDelayLoadInitialize), int(DelayLoadFunctionNotFound));
        QCOMPARE(takeLog(), ExecutableStep + QStringList{Bind});
        QVERIFY(!loadSettingsLibrary());
        // The library stays loaded; only the name is looked up again.
        QCOMPARE(takeLog(), QStringList{Bind});
    }

    void keyNumberSelectsKey_data()
    {
        QTest::addColumn<unsigned>("keyNumber");
        QTest::addColumn<QString>("key");
        QTest::newRow("100") << 100u << Key100;
        QTest::newRow("0 selects the legacy key") << 0u << LegacyKey;
        QTest::newRow("7") << 7u << "Software\\Velmora\\KEX\\Delay Loading\\7";
        // This is the largest 32-bit unsigned value. Written as a signed number it would become -1
        // and name the wrong key.
        QTest::newRow("largest") << 4294967295u << "Software\\Velmora\\KEX\\Delay Loading\\4294967295";
    }

    void keyNumberSelectsKey()
    {
        QFETCH(unsigned, keyNumber);
        QFETCH(QString, key);
        // Nothing is loadable, so the search passes the first step and has to open the key under
        // test.
        QCOMPARE(callDelayLoaded(keyNumber, &KEXSettingsDelayLoadInitialize), int(DelayLoadLibraryNotFound));
        QVERIFY2(takeLog().contains("openKey HKLM " + key + " 0x20019"), qPrintable(key));

        // The key stays set: later bindings search it too.
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
        QVERIFY(takeLog().contains("openKey HKLM " + key + " 0x20019"));
    }

    void nothingFoundMeansNoLibrary()
    {
        QVERIFY(!loadSettingsLibrary());
        QCOMPARE(g_initializeCalls.load(), 0);
    }

    // Two successful calls cost one search and one lookup, but the library's initialise function
    // runs each time, hence the count of 2.
    void secondCallBindsNothingAnew()
    {
        m_state->loadable = {Beside};
        QVERIFY(loadSettingsLibrary());
        QCOMPARE(takeLog(), ExecutableStep + QStringList{Bind});
        QVERIFY(loadSettingsLibrary());
        QCOMPARE(takeLog(), QStringList());
        QCOMPARE(g_initializeCalls.load(), 2);
        QCOMPARE(m_state->references.value(Beside), 1);
    }

    // A failure is not remembered: the second call repeats every step from the start and finds the
    // library that has appeared meanwhile.
    void failedAttemptSearchesAgain()
    {
        QVERIFY(!loadSettingsLibrary());
        QVERIFY(takeLog().contains("loadLibrary " + InSystemDirectory));
        m_state->loadable = {InSystemDirectory};
        QVERIFY(loadSettingsLibrary());
        QCOMPARE(takeLog(), ExecutableStep + QStringList{OpenKey100} + SystemStep + QStringList{Bind});
    }

    void boundFunctionForwards()
    {
        m_state->loadable = {Beside};
        KEXHandle table = 0;
        QCOMPARE(KEXSettingsGetTable(5, "abc", &table), 7);
        QCOMPARE(table, KEXHandle(8));
        QCOMPARE(KEXSettingsGetTable(1, "", &table), 7);
        QCOMPARE(table, KEXHandle(1));
        // Two calls leave a single lookup, so the address was kept after the first. The initialise
        // function is not looked up on this way.
        QCOMPARE(takeLog(), ExecutableStep + QStringList{"procAddress KEXSettingsGetTable"});
    }

    // Outside a guarded call a function that cannot be bound reports the
    // general failure, and the next call tries again.
    void unboundFunctionFailsGently()
    {
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
        QVERIFY(takeLog().contains("loadLibrary " + Beside));
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
        QVERIFY(takeLog().contains("loadLibrary " + Beside));

        // Now the library loads but lacks this function. It is loaded once and kept, while the
        // lookup is repeated on each call.
        m_state->loadable = {Beside};
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
        const QStringList twice = {"procAddress KEXSettingsDelete", "procAddress KEXSettingsDelete"};
        QCOMPARE(takeLog(), ExecutableStep + twice);

        // Each function fails in its own return type: null for texts, 0 for a handle and the
        // general error for a status.
        QVERIFY(!KEXSettingsGetNextSettingName(1));
        QVERIFY(!KEXSettingsGetErrorDescription(0));
        QCOMPARE(KEXSettingsInitNotifications(1), KEXHandle(0));
        KEXHandle session = 0;
        QCOMPARE(KEXSettingsInitialize(nullptr, &session), std::int32_t(KEX_ERROR_GENERAL));
    }

    void guardedCallResult_data()
    {
        QTest::addColumn<bool>("libraryFound");
        QTest::addColumn<void *>("function");
        QTest::addColumn<int>("result");

        // Lambdas without captures convert to plain function pointers, which the data column then
        // carries as void pointers.
        const DelayLoadEntry deleting = []() -> std::int32_t { return KEXSettingsDelete(0, "name"); };
        // The second call could be bound and would return 7, but the guarded result must still
        // report that the first function was missing.
        const DelayLoadEntry both = []() -> std::int32_t {
            KEXHandle table = 0;
            KEXSettingsDelete(0, "name");
            return KEXSettingsGetTable(0, "name", &table);
        };
        const DelayLoadEntry own = []() -> std::int32_t { return 123; };
        QTest::newRow("function ran") << true << reinterpret_cast<void *>(own) << 0;
        QTest::newRow("its result is not used") << true << reinterpret_cast<void *>(&fakeDelayLoadInitialize) << 0;
        QTest::newRow("library missing") << false << reinterpret_cast<void *>(deleting) << 1;
        QTest::newRow("function missing") << true << reinterpret_cast<void *>(deleting) << 2;
        QTest::newRow("first failure counts") << true << reinterpret_cast<void *>(both) << 2;
        QTest::newRow("no function") << true << static_cast<void *>(nullptr) << 2;
    }

    void guardedCallResult()
    {
        QFETCH(bool, libraryFound);
        QFETCH(void *, function);
        QFETCH(int, result);
        if (libraryFound)
            m_state->loadable = {Beside};
        QCOMPARE(callDelayLoaded(100, reinterpret_cast<DelayLoadEntry>(function)), result);
        // Outside the guarded call again, failures are values.
        QCOMPARE(KEXSettingsDelete(0, "name"), std::int32_t(KEX_ERROR_GENERAL));
    }

    // The context's lock may be entered again by the thread holding it.
    void guardedCallInsideGuardedCall()
    {
        m_state->loadable = {Beside};
        // Static, because a lambda that serves as a plain function pointer cannot capture a local.
        // The initialiser runs only once, so the next line sets the value again for repeated runs.
        static int inner = -1;
        inner = -1;
        const DelayLoadEntry outer = []() -> std::int32_t {
            inner = callDelayLoaded(100, []() -> std::int32_t { return KEXSettingsDelete(0, "name"); });
            return 0;
        };
        QCOMPARE(callDelayLoaded(100, outer), 0);
        // The inner call reports its missing function as 2, while the outer one still returns 0: a
        // failure stays with the innermost guarded call.
        QCOMPARE(inner, 2);
    }

    // Threads binding at once end with the same module and one reference.
    void concurrentBindingKeepsOneReference()
    {
        m_state->loadable = {Beside};
        constexpr int ThreadCount = 8;
        // A starting gate: each thread counts itself in and spins until all eight have arrived, so
        // that their first calls overlap as much as possible.
        std::atomic<int> waiting{ThreadCount};
        std::atomic<int> forwarded{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < ThreadCount; ++i) {
            threads.emplace_back([&] {
                --waiting;
                while (waiting.load() > 0)
                    std::this_thread::yield();
                KEXHandle table = 0;
                if (KEXSettingsGetTable(1, "a", &table) == 7 && table == 2)
                    ++forwarded;
            });
        }
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(forwarded.load(), ThreadCount);
        // The count is loads minus frees, so a thread that loaded the library needlessly must have
        // freed it again.
        QCOMPARE(m_state->references.value(Beside), 1);
    }

    void createOnceCreatesOneObject()
    {
        std::atomic<int> state{0};
        int *object = nullptr;
        std::atomic<int> creations{0};
        std::vector<int *> seen(8, nullptr);
        std::vector<std::thread> threads;
        // The slot refers to an element of a vector that no longer grows, so each thread writes to
        // its own place without a lock.
        for (int *&slot : seen) {
            threads.emplace_back([&] {
                slot = createOnce(state, object, [&] {
                    ++creations;
                    // Gives the other threads a chance to arrive while the object is still being
                    // made, when a second creation would be most likely.
                    std::this_thread::yield();
                    return new int(42);
                });
            });
        }
        for (auto &thread : threads)
            thread.join();
        QCOMPARE(creations.load(), 1);
        QCOMPARE(state.load(), 2);
        for (int *pointer : seen)
            QCOMPARE(pointer, object);
        delete object;
    }
};

// The tests need no GUI. The generated .moc is included below because the Q_OBJECT class is
// declared in this source file.
QTEST_GUILESS_MAIN(TestDelayLoadSearch)
#include "tst_delayloadsearch.moc"
