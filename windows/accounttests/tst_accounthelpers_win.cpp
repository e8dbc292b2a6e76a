// SPDX-License-Identifier: MIT
// The account helpers on Windows. The policy value is written with the
// system's own reg.exe before each check of isUacEnabled. Prints one line per
// check; exits with 1 when any failed.
#include "accounthelpers.h"
#include "accounthelpers_win.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

#include "wintestsupport.h"

namespace {
// Holds no spaces, so it can be joined into a reg.exe command line without quotes.
const std::wstring PolicyKey = L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// One registry state and the answer expected for it. When deleteKey is set, add is not looked at.
struct UacCase
{
    const char *name;
    const wchar_t *add; // reg add arguments after the key, or null: value deleted
    bool deleteKey;
    bool enabled;
};

// Only a REG_DWORD other than 0 counts as enabled. The REG_BINARY case holds the same four bytes
// as a REG_DWORD of 1 and still expects false, so the type must be tested and not just the size.
const UacCase UacCases[] = {
    {"policy key missing", nullptr, true, false},
    {"value absent", nullptr, false, false},
    {"REG_SZ 1", L"/v EnableLUA /t REG_SZ /d 1", false, false},
    {"REG_BINARY of 4 bytes", L"/v EnableLUA /t REG_BINARY /d 01000000", false, false},
    {"REG_QWORD 1, larger than 4 bytes", L"/v EnableLUA /t REG_QWORD /d 1", false, false},
    {"REG_DWORD 0", L"/v EnableLUA /t REG_DWORD /d 0", false, false},
    {"REG_DWORD 1", L"/v EnableLUA /t REG_DWORD /d 1", false, true},
    {"REG_DWORD 42", L"/v EnableLUA /t REG_DWORD /d 42", false, true},
    {"REG_DWORD 0xffffffff", L"/v EnableLUA /t REG_DWORD /d 0xffffffff", false, true},
};

// Changes the machine-wide policy under HKLM, so it needs the rights to write there, and the value
// found at the start is not restored.
void checkUac()
{
    for (const UacCase &test : UacCases) {
        const std::string name = std::string("isUacEnabled, ") + test.name;
        if (test.deleteKey) {
            runReg(L"delete " + PolicyKey + L" /f");
        } else {
            // Removes what the previous case wrote. The exit code is ignored, since the value may
            // not exist, as after the case that deletes the whole key.
            runReg(L"delete " + PolicyKey + L" /v EnableLUA /f");
            // Runs even when add is null: the command is then a plain "add key /f", which creates
            // the key again without the value. That keeps "value absent" distinct from "policy key
            // missing".
            const DWORD written = runReg(L"add " + PolicyKey + L" " + (test.add ? test.add : L"") + L" /f");
            if (written != 0) {
                check(false, name, "reg add failed with " + std::to_string(written));
                // Without the intended registry state the answer would say nothing about this
                // case, so it is counted as failed and skipped.
                continue;
            }
        }
        check(isUacEnabled() == test.enabled, name, test.enabled ? "expected true" : "expected false");
    }
    // Leave the prefix as Wine makes it.
    runReg(L"add " + PolicyKey + L" /v EnableLUA /t REG_DWORD /d 0 /f");
}

bool isAscii(const std::string &text)
{
    for (char c : text) {
        // Plain char may be signed, and a byte such as 0xE9 would then be negative and pass as
        // less than 0x80; the cast prevents that.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

void checkSid()
{
    std::string text;
    // The text obtained here is the reference for the copied SID further down.
    check(CurrentUserSid().toString(text), "SID of this user is held");
    check(text.compare(0, 4, "S-1-") == 0, "SID text begins with S-1-", text);
    check(isAscii(text), "SID text is ASCII", text);

    std::string kept = "kept";
    check(!CurrentUserSid(nullptr).toString(kept) && kept == "kept", "empty holder leaves the string untouched");

    HANDLE token = nullptr;
    check(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) != 0, "process token opens");
    PSID sid = nullptr;
    // Success is 0, and the SID then belongs to the caller, who releases it with std::free.
    check(copyTokenUserSid(token, &sid) == 0 && sid, "copyTokenUserSid copies the token's user");
    check(wideToAnsi(sidToWideString(sid)) == text, "copied SID reads as the holder's", text);
    std::free(sid);
    CloseHandle(token);

    // Starts as a non-null marker that is not dereferenced, so the check below can tell that a
    // failed copy sets the output to null and does not merely leave it alone.
    PSID none = reinterpret_cast<PSID>(1);
    // GetCurrentProcess() gives a process handle, not a token handle, so reading a token user from
    // it has to fail.
    const DWORD error = copyTokenUserSid(GetCurrentProcess(), &none);
    check(error != 0 && !none, "copyTokenUserSid of a handle that is no token fails",
          "error " + std::to_string(error));

    check(sidToWideString(nullptr).empty(), "sidToWideString of no SID is empty");
    check(wideToAnsi(L"").empty(), "wideToAnsi of empty text is empty");
    check(wideToAnsi(L"S-1-5-18") == "S-1-5-18", "wideToAnsi of ASCII text");
}

} // namespace

int main()
{
    checkSid();
    checkUac();
    std::printf("%d failed\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
