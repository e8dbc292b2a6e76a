// SPDX-License-Identifier: MIT
#include "storeplatform.h"

namespace KexStorePlatform {

// On success failure is left as the caller passed it, so only the false return gives it meaning;
// directory and reason are read only after makeParentDirectories has failed.
bool ensureParentDirectory(const std::string &path, std::string &failure)
{
    std::string directory;
    std::string reason;
    if (makeParentDirectories(path, directory, reason))
        return true;
    failure = "the settings store " + path + " cannot be created: its directory " + directory + " cannot be made ("
              + reason + ")";
    return false;
}

std::string creationProblem(const std::string &path)
{
    std::string directory;
    std::string reason;
    // Success maps to the empty string; the sentence built below always has fixed text, so a
    // problem never reads as empty.
    if (parentDirectoryWritable(path, directory, reason))
        return std::string();
    return "the settings store " + path + " cannot be created: its directory " + directory + " cannot be written ("
           + reason + ")";
}

} // namespace KexStorePlatform
