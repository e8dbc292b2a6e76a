// SPDX-License-Identifier: MIT
#include "commandline.h"

// Copies argv as it stands; output here needs no mode change.
std::vector<std::string> utf8Arguments(int argc, char **argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void useByteExactOutput()
{
}
