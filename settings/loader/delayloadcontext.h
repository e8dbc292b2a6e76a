// SPDX-License-Identifier: MIT
#pragma once

#include "delayloadsystem.h"
#include "kexsettingsapi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Finding, loading and binding the settings library on first use.
//
// The library is searched for in the process image's directory
// (/proc/self/exe on Linux), then at the path in the value named by the
// library's file name (settingsLibraryFileName()) under the search key, at
// first HKEY_LOCAL_MACHINE "Software\Velmora\KEX\Delay Loading\100" (the
// path taken as it is, unexpanded), then in the system directory (on Linux
// the library folder of the installation the plugin came from when that
// holds the library, else the configured one). Only full paths are loaded
// (delayLoadIsAbsolutePath): the system would look for anything else from the
// current directory or along its own search. The library is loaded once
// per process and each of its functions is bound by name on its first call.
// Binding takes no lock; guarded calls (callDelayLoaded) run one at a time.

// Results of a guarded call.
enum DelayLoadResult : int {
    DelayLoadCalled = 0,            // the called function ran
    DelayLoadLibraryNotFound = 1,   // the library cannot be found or loaded
    DelayLoadFunctionNotFound = 2,  // the library has no function of the needed name
    DelayLoadBadImport = 3,         // the description of the library's import is malformed
};

// The registry key that the search reads.
struct DelayLoadSearchKey
{
    DelayLoadKey rootKey = nullptr;
    std::wstring subKey; // at most MaxSubKeyLength units
};

// One per process (delayLoadContext()). The search key is replaced as a whole,
// so that bindings on other threads read it without the lock.
class DelayLoadContext
{
public:
    static constexpr std::size_t MaxSubKeyLength = 1023;
    static constexpr std::size_t MaxLegacySubKeyLength = 199;

    DelayLoadContext();

    DelayLoadSearchKey searchKey() const;
    void setSearchKey(DelayLoadKey rootKey, std::wstring subKey);

    // The directories that the latest search loaded from or tried to, in
    // order; for telling where a library that was not found was looked for.
    std::vector<std::wstring> searchedDirectories() const;
    void setSearchedDirectories(std::vector<std::wstring> directories);

    DelayLoadLock lock; // serialises guarded calls
    const std::wstring legacySubKey; // the key of key number 0
    const bool searchExecutableDirectory = true;

private:
    std::shared_ptr<const DelayLoadSearchKey> m_searchKey; // atomic_load / atomic_store only
    std::shared_ptr<const std::vector<std::wstring>> m_searchedDirectories; // the same
};

// Creates an object once per process. state goes 0 (not started), 1 (being
// created), 2 (ready), changed only by compare-exchange: the thread that moves
// it from 0 to 1 sets object to create() and moves it to 2; every other thread
// yields until it reads 2. Returns the object.
template <typename T, typename Create>
T *createOnce(std::atomic<int> &state, T *&object, Create create)
{
    int expected = 0;
    if (state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        object = create();
        expected = 1;
        state.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
    } else {
        while (state.load(std::memory_order_acquire) != 2)
            delayLoadYield();
    }
    return object;
}

// The process's context and system, created on first use.
DelayLoadContext &delayLoadContext();
DelayLoadSystem &delayLoadSystem();

// Searches for fileName and loads it: the process image's directory (when the
// context says so), the path in the value named fileName of rootKey\subKey,
// the system directory. Returns the module, or null when no step loads one.
// Records the directories it tried in the context.
DelayLoadModule locateLibrary(DelayLoadKey rootKey, const wchar_t *subKey, const wchar_t *fileName);

// A library entry point taking no arguments.
using DelayLoadEntry = std::int32_t(KEX_SETTINGS_CALL *)(void);

// Calls function under the context's lock after pointing the search at the
// key of keyNumber ("Software\Velmora\KEX\Delay Loading\<keyNumber>", for 0 the
// legacy key), which stays set for later bindings. Returns DelayLoadCalled when
// function ran (its own result is not used), else the code of the binding
// failure that abandoned the call.
int callDelayLoaded(unsigned keyNumber, DelayLoadEntry function);

// Binds the settings library's function name, loading the library first if
// this process has not yet. Returns DelayLoadCalled with *address set, or
// DelayLoadLibraryNotFound / DelayLoadFunctionNotFound with nothing kept, so
// that the next attempt searches again. Takes no lock; any thread.
int bindSettingsFunction(const char *name, void **address);

// Reports a binding failure of this thread: inside a guarded call the call is
// abandoned with code (the first failure counts) and true is returned; outside
// one it returns false and the caller reports the failure itself.
// Abandoning is no jump out of the call: GCC for i686 Windows has no
// structured exception handling, the linker's thunks carry no unwind
// information, and a longjmp would skip the destructors of the frames
// between. So the failing function is answered by a stand-in that returns
// the failure (the general failure, a null name, handle 0), and the guarded
// call keeps the first failure's code and returns it once the called
// function returns.
bool abandonGuardedCall(int code);
