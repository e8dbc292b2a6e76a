// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// The program's arguments as UTF-8 bytes, the program name first. On POSIX
// these are argv unchanged (names pass byte for byte); on Windows the wide
// command line, converted, since argv there is in the ANSI code page.
std::vector<std::string> utf8Arguments(int argc, char **argv);

// Standard output and error carry the bytes written, "\n" included, with no
// translation into the platform's line ends.
void useByteExactOutput();
