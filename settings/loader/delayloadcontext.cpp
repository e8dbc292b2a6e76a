// SPDX-License-Identifier: MIT
#include "delayloadcontext.h"
#include "delayloadtesting.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Binds functions of one shared library on demand and turns a binding failure inside a guarded
// call into that call's result code. bindSettingsFunction uses the recorded module or, when there
// is none, copies the context's search key and has locateLibrary try its paths through
// DelayLoadSystem. callDelayLoaded sets that key under the lock and publishes a record in
// t_guardedCall, which abandonGuardedCall fills on the same thread while the called function still
// runs. The context and the system come from createOnce on first use and are deleted by
// g_teardown.
const wchar_t KeyPathPrefix[] = L"Software\\Velmora\\KEX\\Delay Loading\\";
const wchar_t InitialSubKey[] = L"Software\\Velmora\\KEX\\Delay Loading\\100";
const wchar_t LegacySubKey[] = L"Software\\Ambervale\\Velmora\\Delay Loading";

constexpr std::uint32_t ModulePathStart = 260;
// GetModuleFileNameW paths end at 32767 units; a path still cut beyond that is no path.
constexpr std::uint32_t ModulePathLimit = 65536;
constexpr std::uint32_t SystemDirectorySize = 261;

// Each state guards the pointer below it, which may be read only once the state is 2. Both start
// as constants, so createOnce also works when another file's static initialiser calls in first.
std::atomic<int> g_contextState{0};
DelayLoadContext *g_context = nullptr;
std::atomic<int> g_systemState{0};
DelayLoadSystem *g_system = nullptr;

// The settings library's module once loaded; recorded by atomic exchange.
std::atomic<DelayLoadModule> g_settingsModule{nullptr};

// The guarded call running on this thread, if any.
struct GuardedCall
{
    // Stays DelayLoadCalled unless a binding fails during the call, so an untouched record already
    // holds the success result.
    int failure = DelayLoadCalled;
};
// Points into the stack frame of the innermost callDelayLoaded of this thread, and is null outside
// one.
thread_local GuardedCall *t_guardedCall = nullptr;

// On unload the lock is entered and left once, so that a guarded call in
// progress finishes before the context goes.
struct DelayLoadTeardown
{
    ~DelayLoadTeardown()
    {
        if (g_contextState.load(std::memory_order_acquire) == 2) {
            g_context->lock.enter();
            g_context->lock.leave();
            delete g_context;
            g_context = nullptr;
            // Back to 0, so that a later delayLoadContext() would create a new object instead of
            // returning the deleted one.
            g_contextState.store(0, std::memory_order_release);
        }
        if (g_systemState.load(std::memory_order_acquire) == 2) {
            delete g_system;
            g_system = nullptr;
            g_systemState.store(0, std::memory_order_release);
        }
    }
} g_teardown;

// Keeps the bytes of a number or binary value from being read as a path.
bool isTextType(std::uint32_t type)
{
    return type == DelayLoadRegistry::TypeString || type == DelayLoadRegistry::TypeExpandString
        || type == DelayLoadRegistry::TypeMultiString;
}

// The process image's full path; empty when there is none.
std::wstring executablePath(DelayLoadSystem &system)
{
    // The buffer doubles from 260 units while the path is cut: 260, 520 and so on up to 66560, the
    // first size not below ModulePathLimit. A path that is cut even there gives the empty result.
    std::vector<wchar_t> buffer(ModulePathStart);
    for (;;) {
        const auto size = static_cast<std::uint32_t>(buffer.size());
        const std::uint32_t length = system.moduleFileName(nullptr, buffer.data(), size);
        if (length == 0)
            return std::wstring();
        // A length equal to size means a cut path, so only a smaller one is accepted.
        if (length < size)
            return std::wstring(buffer.data(), length);
        if (size >= ModulePathLimit)
            return std::wstring();
        buffer.resize(std::size_t(size) * 2);
    }
}

// The text of the value named fileName: the first string of a multi-string,
// unexpanded. Empty when the key or value is missing or not a text.
std::wstring registryPath(DelayLoadSystem &system, DelayLoadKey rootKey, const wchar_t *subKey,
                          const wchar_t *fileName)
{
    DelayLoadKey key = nullptr;
    if (system.openKey(rootKey, subKey, 0, DelayLoadRegistry::KeyRead, &key) != DelayLoadRegistry::Success)
        return std::wstring();

    std::wstring text;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The first query passes no buffer and only learns the type and the size in bytes; an empty
    // value ends here with an empty text.
    if (system.queryValue(key, fileName, &type, nullptr, &size) == DelayLoadRegistry::Success
        && isTextType(type) && size > 0) {
        std::vector<std::uint8_t> data(size);
        // The value can change between the two queries, so type and size are taken afresh. One
        // that has grown beyond the buffer fails the second query and counts as missing.
        std::uint32_t read = size;
        if (system.queryValue(key, fileName, &type, data.data(), &read) == DelayLoadRegistry::Success
            && isTextType(type)) {
            // Sizes are in bytes and an odd remainder is dropped: with a 2-byte wchar_t, 7 bytes
            // give 3 units. The smaller of the two sizes keeps the copy inside data.
            text.resize(std::min(read, size) / sizeof(wchar_t));
            std::memcpy(&text[0], data.data(), text.size() * sizeof(wchar_t));
            // The value may lack its terminator; a multi-string's first string ends at the first NUL.
            text.resize(std::find(text.begin(), text.end(), L'\0') - text.begin());
        }
    }
    system.closeKey(key);
    return text;
}

// Restores the thread's guarded-call record and leaves the lock, also when
// the called function throws.
class GuardedCallScope
{
public:
    // The lock must already be entered, since the destructor leaves it. The call must outlive this
    // object, because the thread's record points at it.
    GuardedCallScope(DelayLoadLock &lock, GuardedCall &call)
        : m_lock(lock)
        , m_outer(t_guardedCall)
    {
        t_guardedCall = &call;
    }
    ~GuardedCallScope()
    {
        // A nested guarded call hands the record back to the outer one, so a failure in the inner
        // call never shows in the outer call's result.
        t_guardedCall = m_outer;
        m_lock.leave();
    }
    GuardedCallScope(const GuardedCallScope &) = delete;
    GuardedCallScope &operator=(const GuardedCallScope &) = delete;

private:
    DelayLoadLock &m_lock;
    GuardedCall *m_outer;
};

} // namespace

DelayLoadSystem::~DelayLoadSystem() = default;

DelayLoadContext::DelayLoadContext()
    : legacySubKey(LegacySubKey)
    , m_searchKey(std::make_shared<const DelayLoadSearchKey>(DelayLoadSearchKey{delayLoadLocalMachine(), InitialSubKey}))
{
}

DelayLoadSearchKey DelayLoadContext::searchKey() const
{
    // The loaded pointer lives until the copy is made, so a setSearchKey on another thread cannot
    // free the key while it is being read.
    return *std::atomic_load(&m_searchKey);
}

void DelayLoadContext::setSearchKey(DelayLoadKey rootKey, std::wstring subKey)
{
    // A longer key is cut silently to its first 1023 units.
    if (subKey.size() > MaxSubKeyLength)
        subKey.resize(MaxSubKeyLength);
    std::atomic_store(&m_searchKey,
                      std::shared_ptr<const DelayLoadSearchKey>(
                          std::make_shared<const DelayLoadSearchKey>(DelayLoadSearchKey{rootKey, std::move(subKey)})));
}

std::vector<std::wstring> DelayLoadContext::searchedDirectories() const
{
    const auto directories = std::atomic_load(&m_searchedDirectories);
    // The pointer is null until the first search has ended, which reads as an empty list.
    return directories ? *directories : std::vector<std::wstring>();
}

void DelayLoadContext::setSearchedDirectories(std::vector<std::wstring> directories)
{
    std::atomic_store(&m_searchedDirectories,
                      std::shared_ptr<const std::vector<std::wstring>>(
                          std::make_shared<const std::vector<std::wstring>>(std::move(directories))));
}

DelayLoadContext &delayLoadContext()
{
    return *createOnce(g_contextState, g_context, [] { return new DelayLoadContext; });
}

DelayLoadSystem &delayLoadSystem()
{
    return *createOnce(g_systemState, g_system, [] { return createPlatformDelayLoadSystem().release(); });
}

namespace {

// One search: loads only full paths (a relative one would be found from the
// current directory, a bare file name by the system's own library search) and
// notes the directory of each path it tries.
class LibrarySearch
{
public:
    explicit LibrarySearch(DelayLoadSystem &system)
        : m_system(system)
    {
    }
    // Publishes the list on every way out of locateLibrary, success included, and replaces that of
    // the search before.
    ~LibrarySearch()
    {
        delayLoadContext().setSearchedDirectories(std::move(m_directories));
    }
    LibrarySearch(const LibrarySearch &) = delete;
    LibrarySearch &operator=(const LibrarySearch &) = delete;

    DelayLoadModule load(const std::wstring &path)
    {
        if (!delayLoadIsAbsolutePath(path))
            return nullptr;
        const auto cut = path.rfind(delayLoadDirectorySeparator());
        // The directory is noted before loading, so failed attempts are listed too.
        // "/opt/kex/libx.so" notes "/opt/kex"; for "/libx.so" the cut is 0 and the root "/" is
        // kept instead of an empty text.
        m_directories.push_back(path.substr(0, cut == 0 ? 1 : cut));
        return m_system.loadLibrary(path.c_str());
    }

private:
    DelayLoadSystem &m_system;
    std::vector<std::wstring> m_directories;
};

} // namespace

DelayLoadModule locateLibrary(DelayLoadKey rootKey, const wchar_t *subKey, const wchar_t *fileName)
{
    DelayLoadSystem &system = delayLoadSystem();
    LibrarySearch search(system);
    const wchar_t separator = delayLoadDirectorySeparator();

    if (delayLoadContext().searchExecutableDirectory) {
        std::wstring path = executablePath(system);
        if (!path.empty()) {
            // Replaces the program's file name: in "/opt/app/bin/prog" the last separator is at
            // 12, so erasing from 13 leaves "/opt/app/bin/".
            const auto cut = path.rfind(separator);
            if (cut == std::wstring::npos)
                path += separator;
            else
                path.erase(cut + 1);
            path += fileName;
            if (DelayLoadModule module = search.load(path))
                return module;
        }
    }

    // The path is handed to load as it stands; a relative one is refused there and the search goes
    // on to the system directory.
    const std::wstring named = registryPath(system, rootKey, subKey, fileName);
    if (!named.empty()) {
        if (DelayLoadModule module = search.load(named))
            return module;
    }

    wchar_t directory[SystemDirectorySize];
    const std::uint32_t length = system.systemDirectory(directory, SystemDirectorySize);
    // A directory that does not fit is reported by the size it needs, which is at least 261, so
    // the buffer is used only for lengths 1 to 260.
    if (length == 0 || length >= SystemDirectorySize)
        return nullptr;
    std::wstring path(directory, length);
    path += separator;
    path += fileName;
    return search.load(path);
}

int callDelayLoaded(unsigned keyNumber, DelayLoadEntry function)
{
    DelayLoadContext &context = delayLoadContext();
    context.lock.enter();
    GuardedCall call;
    // Declared after call, so it is destroyed first; from here on the lock is left even if setting
    // the key throws.
    GuardedCallScope scope(context.lock, call);

    // Key number 100 gives the same path as InitialSubKey. The key matters only until the library
    // is loaded, because later bindings use the recorded module without searching.
    context.setSearchKey(delayLoadLocalMachine(),
                         keyNumber != 0 ? KeyPathPrefix + std::to_wstring(keyNumber) : context.legacySubKey);
    // Checked after the key is set, so a null function still redirects later searches.
    if (!function)
        return DelayLoadFunctionNotFound;
    function();
    return call.failure;
}

int bindSettingsFunction(const char *name, void **address)
{
    *address = nullptr;
    DelayLoadSystem &system = delayLoadSystem();
    DelayLoadModule module = g_settingsModule.load(std::memory_order_acquire);
    if (!module) {
        const std::wstring fileName = delayLoadAnsiToWide(settingsLibraryFileName());
        if (fileName.empty())
            return DelayLoadLibraryNotFound;
        // A copy, so the texts passed on stay valid while another thread replaces the key.
        const DelayLoadSearchKey key = delayLoadContext().searchKey();
        module = locateLibrary(key.rootKey, key.subKey.c_str(), fileName.c_str());
        if (!module)
            return DelayLoadLibraryNotFound;
        // Another thread may have loaded it meanwhile: keep one reference.
        if (g_settingsModule.exchange(module, std::memory_order_acq_rel) == module)
            system.freeLibrary(module);
    }
    // A missing name leaves the module recorded, so the next attempt looks up the name again
    // without a new search.
    void *found = system.procAddress(module, name);
    if (!found)
        return DelayLoadFunctionNotFound;
    *address = found;
    return DelayLoadCalled;
}

bool abandonGuardedCall(int code)
{
    GuardedCall *call = t_guardedCall;
    if (!call)
        return false;
    // Later failures leave the first code in place: after 1, a reported 2 still ends the call with
    // 1.
    if (call->failure == DelayLoadCalled)
        call->failure = code;
    return true;
}

// Replaces the system under any reference already handed out, so no other thread may be binding or
// searching meanwhile. Null brings back the platform's own system.
void resetDelayLoadContextForTesting(std::unique_ptr<DelayLoadSystem> system)
{
    // Creates the system if there is none yet, which leaves its state at 2; the replacement below
    // is then what later delayLoadSystem() calls return.
    DelayLoadSystem &old = delayLoadSystem();
    // The module goes back to the system that loaded it, so this must come before that system is
    // deleted.
    if (DelayLoadModule module = g_settingsModule.exchange(nullptr))
        old.freeLibrary(module);
    delete g_system;
    g_system = system ? system.release() : createPlatformDelayLoadSystem().release();
    delayLoadContext().setSearchKey(delayLoadLocalMachine(), InitialSubKey);
}
