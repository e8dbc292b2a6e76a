// SPDX-License-Identifier: MIT
#pragma once

// The exit statuses of the platform's programs, kex-settings and drel-host:
// 0 to 2 mean the same in both; drel-host's own failures follow.
namespace ExitStatus {

enum : int {
    Success = 0,
    Failed = 1,     // the operation failed: the store refused it or the input could not be used
    UsageError = 2, // the command line is wrong; nothing was done
    PluginNotLoaded = 3,  // drel-host: the plugin file is missing or no DREL plugin
    InitializeFailed = 4, // drel-host: the plugin's Initialize failed (it still prints)
    WindowFailed = 5,     // drel-host: the window cannot be shown, or its picture not saved
};

// The statuses both programs share, as their --help states them.
constexpr char SharedHelp[] = "Exit status: 0 done; 1 the operation failed (the reason is printed); 2 usage error.";

} // namespace ExitStatus
