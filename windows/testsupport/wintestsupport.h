// SPDX-License-Identifier: MIT
#pragma once

// What the Qt-free Windows test programs share: one line per check, and the
// system's own reg.exe to write the registry.

#include <cstdio>
#include <string>

#include <windows.h>

inline int g_failures = 0;

inline void check(bool passed, const std::string &name, const std::string &detail = std::string())
{
    std::printf("%s : %s%s%s\n", passed ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    if (!passed)
        ++g_failures;
}

// Runs reg.exe with arguments, its output discarded; returns its exit code.
inline DWORD runReg(const std::wstring &arguments)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION process = {};
    std::wstring command = L"reg.exe " + arguments;
    DWORD code = 0xFFFFFFFF;
    if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    return code;
}
