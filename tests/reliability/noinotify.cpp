// SPDX-License-Identifier: MIT
// Preloaded into a program, makes every inotify instance fail as when the
// account's instances are all in use (fs.inotify.max_user_instances).

#include <cerrno>

// Exported whatever the build's default visibility.
#define NH_EXPORTED __attribute__((visibility("default")))

extern "C" {

NH_EXPORTED int inotify_init(void)
{
    errno = EMFILE;
    return -1;
}

NH_EXPORTED int inotify_init1(int)
{
    errno = EMFILE;
    return -1;
}

} // extern "C"
