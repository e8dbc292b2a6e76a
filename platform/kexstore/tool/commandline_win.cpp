// SPDX-License-Identifier: MIT
#include "commandline.h"
#include "utf8_win.h"

#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

// Rebuilds the arguments as UTF-8 from the process's wide command line and puts both output
// streams into binary mode.
std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    int count = 0;
    wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(utf8FromWide(wide[i]));
    // The array and its strings are one block, so one LocalFree releases them.
    LocalFree(wide);
    return arguments;
}

void useByteExactOutput()
{
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
