// SPDX-License-Identifier: MIT
#include "delayloadcontext.h"
#include "kexsettingsapi.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include <windows.h>
#include <delayimp.h>

// The settings library is imported through the platform's delay-load
// mechanism: each function's first call enters this helper, which binds the
// function by name through the loader and patches the import address table,
// so that later calls go straight to the library. A function that cannot be
// bound is not patched: inside a guarded call the call is abandoned with the
// binding's code, outside one it reports the general failure (a null name,
// handle 0), and the next call tries again. The delay-import library comes
// from the functions' list (settings/loader/CMakeLists.txt). GNU ld leaves the
// PE header's delay-import directory empty; the thunks reach their
// descriptors directly, so only tools that list delay imports miss them.

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Stand-ins for a function that cannot be bound. The library's functions
// take their arguments the C way, so the caller clears the stack and a
// function that ignores them may take their place.
std::int32_t KEX_SETTINGS_CALL generalFailure()
{
    return KEX_ERROR_GENERAL;
}

std::uintptr_t KEX_SETTINGS_CALL nullResult()
{
    return 0;
}

// The functions whose result is a name or a handle rather than a result code.
bool returnsPointerOrHandle(const char *name)
{
    struct Function
    {
        const char *name;
        bool returnsCode;
    };
    static const Function functions[] = {
#define KEX_IMPORT_KIND(result, name, parameters, arguments) \
        {"KEXSettings" #name, std::is_same<result, std::int32_t>::value},
        KEX_SETTINGS_FUNCTIONS(KEX_IMPORT_KIND)
#undef KEX_IMPORT_KIND
    };
    for (const Function &function : functions) {
        if (std::strcmp(name, function.name) == 0)
            return !function.returnsCode;
    }
    return false;
}

const char *importedName(PCImgDelayDescr descriptor, FARPROC *entry)
{
    const auto *base = reinterpret_cast<const BYTE *>(&__ImageBase);
    const auto *table = reinterpret_cast<FARPROC *>(const_cast<BYTE *>(base) + descriptor->rvaIAT);
    const auto *names = reinterpret_cast<PCImgThunkData>(base + descriptor->rvaINT);
    const IMAGE_THUNK_DATA &thunk = names[entry - table];
    if (IMAGE_SNAP_BY_ORDINAL(thunk.u1.Ordinal))
        return nullptr;
    return reinterpret_cast<const char *>(
        reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + thunk.u1.AddressOfData)->Name);
}

FARPROC failed(int code, const char *name)
{
    abandonGuardedCall(code);
    if (name && returnsPointerOrHandle(name))
        return reinterpret_cast<FARPROC>(&nullResult);
    return reinterpret_cast<FARPROC>(&generalFailure);
}

} // namespace

extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC *entry)
{
    // Only descriptions with relative addresses, of the settings library, by name, are understood.
    if (!(descriptor->grAttrs & dlattrRva))
        return failed(DelayLoadBadImport, nullptr);
    const auto *base = reinterpret_cast<const char *>(&__ImageBase);
    const char *name = importedName(descriptor, entry);
    if (!name || lstrcmpiA(base + descriptor->rvaDLLName, settingsLibraryFileName()) != 0)
        return failed(DelayLoadBadImport, name);

    void *address = nullptr;
    const int result = bindSettingsFunction(name, &address);
    if (result != DelayLoadCalled)
        return failed(result, name);
    InterlockedExchangePointer(reinterpret_cast<PVOID *>(entry), address);
    return reinterpret_cast<FARPROC>(address);
}
