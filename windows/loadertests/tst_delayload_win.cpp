// SPDX-License-Identifier: MIT
// The settings library loader on Windows: the delay-load mechanism, our
// binding helper and the search, with stand-in libraries beside this program,
// named in the registry (written with the system's own reg.exe) or nowhere.
// One place per run, named by the argument: a process binds the library once.
// Prints one line per check; exits with 1 when any failed.
#include "delayloadcontext.h"
#include "delayloadsystem.h"
#include "kexsettingsapi.h"
#include "settingslibraryloader.h"

#include <cstdio>
#include <string>

#include <windows.h>
#include <delayimp.h>

#include "wintestsupport.h"

// Our binding helper (settings/loader/delayimports_win.cpp).
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC *entry);
// Supplied by the linker at the start of this module; its address is what matters, as the base
// that rva() subtracts.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {
// The quotes belong to the text: the key contains a space, and reg.exe would otherwise see two
// arguments.
const std::wstring LoaderKey = L"\"HKLM\\Software\\Velmora\\KEX\\Delay Loading\\100\"";
const std::wstring FileName = L"vm_kex_settings32.dll";

// The path is quoted as well, so it must not end in a backslash, which would escape the closing
// quote. Callers pass paths that end in a file name.
void nameInRegistry(const wchar_t *type, const std::wstring &path)
{
    const DWORD code = runReg(L"add " + LoaderKey + L" /v " + FileName + L" /t " + type + L" /d \"" + path + L"\" /f");
    check(code == 0, "registry value written", std::to_string(code));
}

// Keeps the trailing backslash, so callers append names directly: C:\t\a.exe gives C:\t\. With no
// backslash at all, npos + 1 wraps to 0 and the result is empty.
std::wstring directoryOfProgram()
{
    wchar_t path[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
    std::wstring directory(path, length);
    return directory.substr(0, directory.rfind(L'\\') + 1);
}

// Characters outside ASCII become '?', so a program directory containing them would not match the
// path in checkLoadedFrom().
std::string narrow(const std::wstring &text)
{
    std::string out;
    for (wchar_t c : text)
        out += static_cast<char>(c < 0x80 ? c : '?');
    return out;
}

void checkLoadedFrom(const std::wstring &path)
{
    const char *loaded = KEXSettingsGetErrorDescription(0);
    check(loaded && lstrcmpiA(loaded, narrow(path).c_str()) == 0, "loaded from " + narrow(path),
          loaded ? loaded : "(null)");
}

// Both results differ from what an unbound function leaves behind: table starts at 0 and must
// become 42, and "not found" is not the general failure.
void checkWorking()
{
    KEXHandle table = 0;
    check(KEXSettingsGetTable(40, "ab", &table) == 0 && table == 42, "bound function forwards its arguments");
    check(KEXSettingsDelete(0, "name") == KEX_ERROR_NOT_FOUND, "bound function returns its result");
}

// Expects that no library can be found, and covers both ways of calling: a guarded call reports
// the binding failure as its own code, while a direct call gets a failure value that suits the
// function's return type.
void checkNothingBound()
{
    check(!loadSettingsLibrary(), "loadSettingsLibrary is false");
    check(callDelayLoaded(100, &KEXSettingsDelayLoadInitialize) == DelayLoadLibraryNotFound,
          "guarded call gives 1");
    // The 7 must survive, which shows that a failed call does not write its output argument.
    KEXHandle table = 7;
    check(KEXSettingsGetTable(0, "name", &table) == KEX_ERROR_GENERAL && table == 7,
          "unbound function gives the general failure");
    check(KEXSettingsDelete(0, "name") == KEX_ERROR_GENERAL, "and again on the next call");
    check(!KEXSettingsGetNextSettingName(1), "unbound name getter gives null");
    check(!KEXSettingsGetErrorDescription(0), "unbound description gives null");
    check(KEXSettingsInitNotifications(1) == 0, "unbound notifications give handle 0");
}

// Import descriptions of this program's own making, handed to the binding
// helper the way the linker's thunks do: one import of one function.
struct ByName
{
    // Follows the layout of a PE import-by-name entry: a 16-bit hint, then the name with its
    // terminating null. "KEXSettingsDelete" takes 18 of the 24 bytes.
    WORD hint;
    char name[24];
};
ByName g_byName = {0, "KEXSettingsDelete"};
char g_settingsLibrary[] = "vm_kex_settings32.dll";
char g_otherLibrary[] = "other.dll";
// Only the first entry is filled; the second stays zero and ends the list.
IMAGE_THUNK_DATA32 g_names[2];
FARPROC g_table[2];
ImgDelayDescr g_descriptor;
FARPROC g_bound;

// Distance from the module's base, valid only for objects inside this program's image. That is why
// the descriptor's parts are globals and not locals on the stack.
DWORD rva(const void *address)
{
    return DWORD(static_cast<const BYTE *>(address) - reinterpret_cast<const BYTE *>(&__ImageBase));
}

// Rebuilds the shared descriptor for one case. By ordinal, the entry is the flag bit with the
// number, 0x80000000 | 5 = 0x80000005; otherwise it is the RVA of the name. The addresses are
// written as RVAs even when attributes lacks dlattrRva, so the helper has to reject such a
// descriptor before following them.
void describe(DWORD attributes, const char *library, bool byOrdinal)
{
    g_names[0].u1.AddressOfData = byOrdinal ? IMAGE_ORDINAL_FLAG32 | 5 : rva(&g_byName);
    // Cleared for each case, so that a non-null slot afterwards can only come from the binding
    // helper.
    g_table[0] = nullptr;
    g_descriptor = {};
    g_descriptor.grAttrs = attributes;
    g_descriptor.rvaDLLName = rva(library);
    g_descriptor.rvaIAT = rva(g_table);
    g_descriptor.rvaINT = rva(g_names);
}

// Takes no arguments so that it can be passed to callDelayLoaded(); input and output go through
// globals. It returns 0 itself, so a 3 from the guarded call must come from the failed binding.
std::int32_t bindDescribed()
{
    g_bound = __delayLoadHelper2(&g_descriptor, &g_table[0]);
    return 0;
}

// Malformed descriptions give 3 in a guarded call and the general failure
// outside one; nothing is searched, loaded or patched.
void checkBadImports()
{
    struct Case
    {
        const char *name;
        DWORD attributes;
        const char *library;
        bool byOrdinal;
    };
    // Each case spoils one property and keeps the other two valid; dlattrRva, the settings library
    // and import by name together would be acceptable.
    const Case cases[] = {
        {"absolute addresses", 0, g_settingsLibrary, false},
        {"another library", dlattrRva, g_otherLibrary, false},
        {"import by ordinal", dlattrRva, g_settingsLibrary, true},
    };
    for (const Case &test : cases) {
        describe(test.attributes, test.library, test.byOrdinal);
        check(callDelayLoaded(100, &bindDescribed) == DelayLoadBadImport,
              std::string("guarded call gives 3: ") + test.name);
        // Checked before the unguarded binding below, so it speaks for the guarded call alone.
        check(!g_table[0], std::string("nothing patched: ") + test.name);
        // Outside a guard the helper must still return something callable, because a linker thunk
        // would jump straight to it. The returned function is therefore called here and has to
        // give the general failure.
        bindDescribed();
        using Function = std::int32_t(KEX_SETTINGS_CALL *)();
        check(g_bound && reinterpret_cast<Function>(g_bound)() == KEX_ERROR_GENERAL,
              std::string("unguarded binding gives the general failure: ") + test.name);
    }
    check(!GetModuleHandleW(FileName.c_str()), "the library was not loaded");
}

} // namespace

int main(int argc, char **argv)
{
    // Without an argument the place is empty, matches no branch and ends as a failed check.
    const std::string place = argc > 1 ? argv[1] : "";
    const std::wstring directory = directoryOfProgram();
    const std::wstring beside = directory + FileName;
    const std::wstring fixtures = directory + L"fixtures\\";

    // Clears what an interrupted run may have left, since a stray copy or registry value would
    // change where the library is found. Failures are ignored, as usually there is nothing to
    // delete.
    DeleteFileW(beside.c_str());
    runReg(L"delete " + LoaderKey + L" /v " + FileName + L" /f");

    if (place == "nowhere") {
        checkNothingBound();
    } else if (place == "beside") {
        check(CopyFileW((fixtures + L"complete.dll").c_str(), beside.c_str(), FALSE) != 0, "copied beside");
        // Names a different library on purpose: the path reported afterwards shows that the file
        // beside the program wins over the registry.
        nameInRegistry(L"REG_SZ", fixtures + L"lacking.dll");
        check(loadSettingsLibrary(), "loadSettingsLibrary is true");
        checkLoadedFrom(beside);
        checkWorking();
        check(loadSettingsLibrary(), "second loadSettingsLibrary is true");
        // Unload it, so that the copy can go.
        FreeLibrary(GetModuleHandleW(FileName.c_str()));
        // No KEXSettings function may be called from here on, as the library holding its code has
        // been released.
        DeleteFileW(beside.c_str());
    } else if (place == "registry") {
        // The copy beside the program was deleted above, so the registry is the place that can
        // supply the library.
        nameInRegistry(L"REG_SZ", fixtures + L"complete.dll");
        check(loadSettingsLibrary(), "loadSettingsLibrary is true");
        checkLoadedFrom(fixtures + L"complete.dll");
        checkWorking();
    } else if (place == "unexpanded") {
        // The variable really is set, and its value ends in a backslash, so expanding the text
        // would lead to an existing complete.dll. Binding nothing therefore shows that the value
        // is not expanded.
        SetEnvironmentVariableW(L"KEX_FIXTURES", fixtures.c_str());
        nameInRegistry(L"REG_EXPAND_SZ", L"%KEX_FIXTURES%complete.dll");
        checkNothingBound();
    } else if (place == "currentdirectory") {
        // A library in the current directory, named in the registry without a
        // full path: LoadLibraryW would search for it, the current directory
        // included. It is never taken.
        const std::wstring current = directory + L"current\\";
        // The result is ignored because the directory may remain from an earlier run; if it could
        // not be made, the copy below fails and is reported.
        CreateDirectoryW(current.c_str(), nullptr);
        check(CopyFileW((fixtures + L"complete.dll").c_str(), (current + FileName).c_str(), FALSE) != 0,
              "copied into the current directory");
        check(SetCurrentDirectoryW(current.c_str()) != 0, "current directory set");
        // The second argument selects the form, so it takes two runs to cover both ".\" with the
        // file name and the bare file name.
        nameInRegistry(L"REG_SZ", argc > 2 && std::string(argv[2]) == "relative" ? L".\\" + FileName : FileName);
        checkNothingBound();
        SetCurrentDirectoryW(directory.c_str());
        DeleteFileW((current + FileName).c_str());
    } else if (place == "fullpaths") {
        // Tests the path rule alone, without loading anything. A drive letter counts only with a
        // separator after the colon: C:\kex\vm.dll is absolute, but C:vm.dll depends on the
        // drive's current directory.
        check(delayLoadIsAbsolutePath(L"C:\\kex\\vm.dll"), "drive and backslash");
        check(delayLoadIsAbsolutePath(L"c:/kex/vm.dll"), "drive and slash");
        check(delayLoadIsAbsolutePath(L"\\\\server\\share\\vm.dll"), "UNC path");
        check(delayLoadIsAbsolutePath(L"\\\\?\\C:\\kex\\vm.dll"), "extended path");
        check(!delayLoadIsAbsolutePath(L"vm.dll"), "bare file name");
        check(!delayLoadIsAbsolutePath(L".\\vm.dll"), "relative to the current directory");
        check(!delayLoadIsAbsolutePath(L"C:vm.dll"), "relative to a drive's current directory");
        check(!delayLoadIsAbsolutePath(L"\\kex\\vm.dll"), "relative to the current drive");
        check(!delayLoadIsAbsolutePath(L"%KEX%\\vm.dll"), "beginning with a variable");
        check(!delayLoadIsAbsolutePath(L""), "empty");
    } else if (place == "lacking") {
        // This library loads but has no KEXSettingsGetTable, so loading succeeds and the failure
        // shows only when that function is called.
        nameInRegistry(L"REG_SZ", fixtures + L"lacking.dll");
        check(loadSettingsLibrary(), "loadSettingsLibrary is true");
        checkLoadedFrom(fixtures + L"lacking.dll");
        KEXHandle table = 7;
        check(KEXSettingsGetTable(0, "name", &table) == KEX_ERROR_GENERAL && table == 7,
              "missing function gives the general failure");
        check(KEXSettingsGetTable(0, "name", &table) == KEX_ERROR_GENERAL, "and again on the next call");
        // The lambda gives the call the form without arguments that callDelayLoaded() takes; it
        // captures nothing and so needs a table of its own.
        check(callDelayLoaded(100, []() -> std::int32_t {
                  KEXHandle table = 0;
                  return KEXSettingsGetTable(0, "name", &table);
              }) == DelayLoadFunctionNotFound,
              "guarded call of a missing function gives 2");
        check(KEXSettingsDelete(0, "name") == KEX_ERROR_NOT_FOUND, "the library's other functions work");
    } else if (place == "badimport") {
        // A working library is within reach, so a rejection must come from the malformed import; a
        // failed search would give 1 instead of 3.
        nameInRegistry(L"REG_SZ", fixtures + L"complete.dll");
        checkBadImports();
    } else {
        check(false, "known place", place);
    }
    // Every branch ends here, so the next run does not find this one's registry value.
    runReg(L"delete " + LoaderKey + L" /v " + FileName + L" /f");
    std::printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
