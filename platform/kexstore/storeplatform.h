// SPDX-License-Identifier: MIT
#pragma once

#include "kexsettingswriter.h"

#include <cstdint>
#include <memory>
#include <string>

// Operating-system facts the store needs, one implementation file per
// platform; what is alike on every platform (the failures' sentences) is in
// storeplatform.cpp. Paths are UTF-8 throughout, as SQLite takes them.
namespace KexStorePlatform {

// The environment variable's value as UTF-8; empty when it is not set.
std::string environmentValue(const char *name);

// The per-user default store file: the user's data directory + "kex/settings.db".
// Empty when no data directory can be found.
std::string defaultStorePath();

// Creates the directory that holds path, with its parents, private to the user.
// False, with failure naming the store, the directory and the system's reason, when that fails.
bool ensureParentDirectory(const std::string &path, std::string &failure);
// Its platform's part: false, with the directory that could not be made and
// the system's reason, when that fails.
bool makeParentDirectories(const std::string &path, std::string &failedDirectory, std::string &reason);

// The file that the store at path names, and whether it may be opened: a
// symbolic link on the way (a folder of the path, the path itself, or one of
// the files SQLite and the writers keep beside it: "-wal", "-shm",
// "-journal", "-notify") is followed only when it belongs to this process's
// account or to root, so that no other account steers this one's reads,
// writes and deletions to a file of its choosing. file is absolute and holds
// no links (a missing part is kept as written). False, with refusal naming
// the store, the link, its owner and what it points to, when another
// account's link is on the way; nothing is opened or created.
// Windows: the path unchanged. A symbolic link there needs a privilege that
// accounts do not hold by default, the account's store lies in its own
// profile, and the system's access rights guard a shared one.
bool locateStore(const std::string &path, std::string &file, std::string &refusal);

// True when the file at path (not followed) belongs to this process's
// account, else false with its owner's description ("user N"). An empty file
// becomes a store only then. Windows: always true (the folder's access
// rights decide who may place a file there).
bool ownedByThisAccount(const std::string &path, std::string &owner);

// The system's text for an error number that SQLite reports
// (sqlite3_system_errno: errno, or GetLastError on Windows).
std::string systemErrorText(int error);

// Which file is at a path (not following a link): two identities are equal when they are the same
// file, so that a file replaced by rename or deleted shows.
struct FileIdentity
{
    bool exists = false;
    uint64_t volume = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity &other) const
    {
        return exists == other.exists && volume == other.volume && file == other.file;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};
FileIdentity fileIdentity(const std::string &path);
// The identity of the file that path leads to, through any links: one call,
// to see cheaply that the path still leads to the file a connection has open.
FileIdentity identityThroughLinks(const std::string &path);

// Why a new store at path cannot be created by this process (its directory
// is missing or not writable), with the system's reason; empty when it can.
std::string creationProblem(const std::string &path);
// Its platform's part: false, with the directory that holds path and the
// system's reason, when a new file cannot be created there.
bool parentDirectoryWritable(const std::string &path, std::string &directory, std::string &reason);

// The file's size in bytes, or -1 when it does not exist or is not a regular file.
int64_t regularFileSize(const std::string &path);

// True when the file exists and can be read by this process.
// None of these open the file: closing a descriptor of the store would drop
// the POSIX locks that the process's connections hold on it.
bool isReadable(const std::string &path);

// True when the file (or, if it does not exist yet, its directory) can be
// written, together with the directory that receives the journal files.
bool isWritable(const std::string &path);

// True when this process may administer the store at path (an existing
// file): it runs as the file's owner or as the system's administrator. Other
// accounts that may write a shared store get user sessions only.
bool mayAdminister(const std::string &path);

// The signal file beside the store, through which a writer tells every
// ChangeWaiter on the store that its transaction was committed. Opened before
// the transaction, so that a file that is not the store's refuses the write
// before anything is written; opening never blocks and never follows a link.
// Only the store's owner and root create it (with the store file's owner,
// and its mode within the umask); another account that may write a shared
// store opens it only if it exists, else writes unsignalled, so that no
// account's write locks out another's.
// POSIX: one byte of "<store>-notify" rewritten, which the waiters see
// through inotify on that file; Windows: the signal file written, seen
// through the directory's change notifications filtered by name.
// Thread contract: one thread at a time.
class SignalFile
{
public:
    SignalFile() = default;
    ~SignalFile();
    SignalFile(const SignalFile &) = delete;
    SignalFile &operator=(const SignalFile &) = delete;

    // KEX_OK; KEX_ERROR_UNSAFE_FILE, refusal naming the file and what is
    // wrong, when it is a link (also a hard link: more than one name), not a
    // regular file, or the file of an account that may not write the store.
    // A file that merely may not be opened is no refusal: the write goes on
    // unsignalled.
    int32_t open(const std::string &storePath, std::string &refusal);
    // Called after the commit returned; failures are ignored, the watchers'
    // safety recheck covers them.
    void signal();

private:
    std::string m_storePath;
    intptr_t m_handle = -1;
};

// Waits for changes to the store's files, without polling.
// Thread contract: wait() runs on one thread; wake() may be called from any.
class ChangeWaiter
{
public:
    enum Event : unsigned {
        Nothing = 0,
        Signalled = 1,    // a writer signalled a commit
        StoreWritten = 2, // the database or its journal was written
        Woken = 4,        // wake() was called
        Failed = 8        // waiting is not possible any more
    };

    virtual ~ChangeWaiter() = default;

    // Blocks until events arrive or timeoutMs passes (-1: no limit); the events seen.
    virtual unsigned wait(int timeoutMs) = 0;
    virtual void wake() = 0;

    // Null, with failure naming the file and the cause, when the store's
    // directory cannot be watched; refused is then true when it is not a safe
    // one (a link, or another account's directory), false when the system
    // cannot watch it (no such directory, no watch to be had).
    static std::unique_ptr<ChangeWaiter> create(const std::string &storePath, std::string &failure, bool &refused);
};

} // namespace KexStorePlatform
