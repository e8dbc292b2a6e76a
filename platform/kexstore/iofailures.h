// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Which read or write of the store's files the system refused. SQLite turns
// some refused reads into "database disk image is malformed" (a page it
// could not read looks damaged to it), which would lead a person to delete
// a healthy store; connections opened through vfsName() pass every read,
// write, sync and truncation through a thin layer over the platform's own
// SQLite file system, which notes the first refusal on the calling thread.
// Thread contract: any thread; what is noted is the calling thread's.
namespace KexStore::IoFailures {

// The name of the file system to open connections with; registered on first use.
const char *vfsName();

// Forgets what was noted on this thread: called as each operation begins.
void clear();

// True when a call was refused since clear(), with what went wrong, as
// "cannot be read: Input/output error" or "cannot be written: ...".
bool wasRefused(std::string &what);

} // namespace KexStore::IoFailures
