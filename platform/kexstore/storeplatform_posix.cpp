// SPDX-License-Identifier: MIT
#include "storeplatform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace KexStorePlatform {

namespace {

std::string directoryOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string baseNameOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string homeDirectory()
{
    const std::string home = environmentValue("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *result = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return result->pw_dir;
    return std::string();
}

// The file name of the signal file beside the store.
std::string notifyPathOf(const std::string &storePath)
{
    return storePath + "-notify";
}

// What a file that is not a regular one is, for refusals.
std::string kindOf(const struct stat &info)
{
    if (S_ISLNK(info.st_mode))
        return "a symbolic link";
    if (S_ISDIR(info.st_mode))
        return "a directory";
    if (S_ISFIFO(info.st_mode))
        return "a FIFO";
    if (S_ISSOCK(info.st_mode))
        return "a socket";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "a device";
    return "not a regular file";
}

// The store's owner, root and this process's user may own the files beside the store.
bool isTrustedOwner(uid_t owner, const std::string &storePath)
{
    struct stat store {};
    return owner == 0 || owner == geteuid() || (stat(storePath.c_str(), &store) == 0 && owner == store.st_uid);
}

// True when the account may write the store file by its mode: its owner,
// root, everyone for a world-writable file, the group's members for a
// group-writable one.
bool mayWriteStore(uid_t account, const struct stat &store)
{
    if (account == 0 || account == store.st_uid || (store.st_mode & S_IWOTH))
        return true;
    if (!(store.st_mode & S_IWGRP))
        return false;
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd *found = nullptr;
    if (getpwuid_r(account, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    if (found->pw_gid == store.st_gid)
        return true;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), store.st_gid) != groups.end();
}

std::string systemReason(int error)
{
    return std::strerror(error);
}

// Watches the store file, its journal and the signal file one by one, and the
// directory only for those names appearing and going, so that writes of other
// files in the same folder wake nothing.
class InotifyWaiter : public ChangeWaiter
{
public:
    InotifyWaiter(int inotifyFd, int directoryWatch, int wakeFd, const std::string &storePath)
        : m_inotifyFd(inotifyFd)
        , m_directoryWatch(directoryWatch)
        , m_wakeFd(wakeFd)
        , m_directory(directoryOf(storePath))
        , m_names {{baseNameOf(storePath), StoreWritten},
                   {baseNameOf(storePath) + "-wal", StoreWritten},
                   {baseNameOf(notifyPathOf(storePath)), Signalled}}
    {
        for (const auto &name : m_names)
            watchFile(name.first, name.second);
    }

    ~InotifyWaiter() override
    {
        close(m_inotifyFd);
        close(m_wakeFd);
    }

    unsigned wait(int timeoutMs) override
    {
        pollfd fds[2] = {{m_inotifyFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0)
            return errno == EINTR ? Nothing : Failed;
        unsigned events = Nothing;
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            if (read(m_wakeFd, &count, sizeof count) < 0 && errno != EAGAIN)
                events |= Failed;
            events |= Woken;
        }
        if (fds[0].revents & POLLIN)
            events |= drainEvents();
        if ((fds[0].revents | fds[1].revents) & (POLLERR | POLLHUP | POLLNVAL))
            events |= Failed;
        return events;
    }

    void wake() override
    {
        const uint64_t one = 1;
        // A full counter still leaves the descriptor readable, so a failed write loses nothing.
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
    }

private:
    // A file that does not exist yet is watched once the directory reports it.
    void watchFile(const std::string &name, unsigned kind)
    {
        const int watch = inotify_add_watch(m_inotifyFd, (m_directory + "/" + name).c_str(),
                                            IN_MODIFY | IN_CLOSE_WRITE | IN_DONT_FOLLOW);
        if (watch >= 0)
            m_fileWatches[watch] = kind;
    }

    // Reads one buffer of queued events; poll() reports the rest at once, so a
    // store that never rests cannot hold this thread here.
    unsigned drainEvents()
    {
        alignas(inotify_event) char buffer[4096];
        const ssize_t length = read(m_inotifyFd, buffer, sizeof buffer);
        if (length <= 0)
            return length < 0 && errno != EAGAIN && errno != EINTR ? Failed : Nothing;
        unsigned events = Nothing;
        for (ssize_t at = 0; at < length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                events |= Signalled | StoreWritten;
            } else if (event->wd == m_directoryWatch) {
                if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
                    events |= Failed;
                } else if (event->len != 0) {
                    const auto name = m_names.find(event->name);
                    if (name == m_names.end())
                        continue;
                    if (event->mask & (IN_CREATE | IN_MOVED_TO))
                        watchFile(name->first, name->second);
                    events |= name->second;
                }
            } else {
                const auto watch = m_fileWatches.find(event->wd);
                if (watch == m_fileWatches.end())
                    continue;
                events |= watch->second;
                // The file went or was replaced; the directory reports its successor.
                if (event->mask & IN_IGNORED)
                    m_fileWatches.erase(watch);
            }
        }
        return events;
    }

    int m_inotifyFd;
    int m_directoryWatch;
    int m_wakeFd;
    std::string m_directory;
    std::map<std::string, unsigned> m_names; // file name -> the event its change is
    std::map<int, unsigned> m_fileWatches;   // watch descriptor -> the event its change is
};

} // namespace

std::string environmentValue(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string defaultStorePath()
{
    // XDG base directories: a relative XDG_DATA_HOME is to be ignored.
    std::string dataHome = environmentValue("XDG_DATA_HOME");
    if (dataHome.empty() || dataHome[0] != '/') {
        const std::string home = homeDirectory();
        if (home.empty())
            return std::string();
        dataHome = home + "/.local/share";
    }
    return dataHome + "/kex/settings.db";
}

bool makeParentDirectories(const std::string &path, std::string &failedDirectory, std::string &reason)
{
    const std::string directory = directoryOf(path);
    struct stat info {};
    if (stat(directory.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        failedDirectory = directory;
        reason = systemReason(ENOTDIR);
        return false;
    }
    if (directory != "/" && directory != "." && !makeParentDirectories(directory, failedDirectory, reason))
        return false;
    if (mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    const int error = errno;
    failedDirectory = directory;
    reason = systemReason(error);
    return false;
}

namespace {

// SYMLOOP_MAX of Linux: more links than this on one path is a loop.
constexpr int MaxLinks = 40;

// A link of this account's or root's may be followed: no other account can change it.
bool isTrustedLink(const struct stat &link)
{
    return link.st_uid == 0 || link.st_uid == geteuid();
}

std::string linkRefusal(const std::string &path, const std::string &link, const struct stat &info,
                        const std::string &target)
{
    return "the settings store " + path + " is not opened: " + link
           + " is a symbolic link that belongs to another account (user " + std::to_string(info.st_uid)
           + ") and points to " + target;
}

// The target of a link; empty when it cannot be read.
std::string linkTarget(const std::string &link, const struct stat &info)
{
    std::string target(size_t(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
    const ssize_t length = readlink(link.c_str(), &target[0], target.size());
    if (length < 0 || size_t(length) >= target.size())
        return std::string();
    target.resize(size_t(length));
    return target;
}

void appendComponents(const std::string &path, std::vector<std::string> &pending)
{
    // Kept in reverse: the next component to walk is the last.
    std::vector<std::string> components;
    for (size_t at = 0; at <= path.size();) {
        const size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at)
            components.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    pending.insert(pending.end(), components.rbegin(), components.rend());
}

} // namespace

bool locateStore(const std::string &path, std::string &file, std::string &refusal)
{
    refusal.clear();
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        std::vector<char> cwd(PATH_MAX);
        if (!getcwd(cwd.data(), cwd.size())) {
            refusal = "the settings store " + path + " cannot be found: the working directory is unknown ("
                      + systemReason(errno) + ")";
            return false;
        }
        absolute = std::string(cwd.data()) + "/" + path;
    }
    std::vector<std::string> pending;
    appendComponents(absolute, pending);
    // Walked one component at a time, as the system would, so that every link is seen.
    std::string resolved;
    int links = 0;
    while (!pending.empty()) {
        const std::string component = pending.back();
        pending.pop_back();
        if (component == ".")
            continue;
        if (component == "..") {
            resolved.erase(std::min(resolved.size(), resolved.find_last_of('/')));
            continue;
        }
        const std::string candidate = resolved + "/" + component;
        struct stat info {};
        if (lstat(candidate.c_str(), &info) != 0) {
            // Nothing there to follow: the rest is kept as written.
            resolved = candidate;
            while (!pending.empty()) {
                resolved += "/" + pending.back();
                pending.pop_back();
            }
            break;
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = candidate;
            continue;
        }
        const std::string target = linkTarget(candidate, info);
        if (!isTrustedLink(info)) {
            refusal = linkRefusal(path, candidate, info, target);
            return false;
        }
        if (++links > MaxLinks || target.empty()) {
            refusal = "the settings store " + path + " cannot be found: " + candidate + " cannot be followed ("
                      + systemReason(target.empty() ? EINVAL : ELOOP) + ")";
            return false;
        }
        if (target[0] == '/')
            resolved.clear();
        appendComponents(target, pending);
    }
    file = resolved.empty() ? "/" : resolved;
    // The files beside the store are opened by their own names: a link there is looked at too.
    for (const char *suffix : {"-wal", "-shm", "-journal", "-notify"}) {
        const std::string side = file + suffix;
        struct stat info {};
        if (lstat(side.c_str(), &info) == 0 && S_ISLNK(info.st_mode) && !isTrustedLink(info)) {
            refusal = linkRefusal(path, side, info, linkTarget(side, info));
            return false;
        }
    }
    return true;
}

bool ownedByThisAccount(const std::string &path, std::string &owner)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return true;
    owner = "user " + std::to_string(info.st_uid);
    return info.st_uid == geteuid();
}

std::string systemErrorText(int error)
{
    return systemReason(error);
}

namespace {

FileIdentity identityOf(const struct stat &info)
{
    FileIdentity identity;
    identity.exists = true;
    identity.volume = static_cast<uint64_t>(info.st_dev);
    identity.file = static_cast<uint64_t>(info.st_ino);
    return identity;
}

} // namespace

FileIdentity identityThroughLinks(const std::string &path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? identityOf(info) : FileIdentity();
}

FileIdentity fileIdentity(const std::string &path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? identityOf(info) : FileIdentity();
}

bool parentDirectoryWritable(const std::string &path, std::string &directory, std::string &reason)
{
    directory = directoryOf(path);
    if (access(directory.c_str(), W_OK | X_OK) == 0)
        return true;
    reason = systemReason(errno);
    return false;
}

int64_t regularFileSize(const std::string &path)
{
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return -1;
    return static_cast<int64_t>(info.st_size);
}

bool isReadable(const std::string &path)
{
    return access(path.c_str(), R_OK) == 0;
}

bool isWritable(const std::string &path)
{
    if (access(directoryOf(path).c_str(), W_OK | X_OK) != 0)
        return false;
    return access(path.c_str(), F_OK) != 0 || access(path.c_str(), W_OK) == 0;
}

bool mayAdminister(const std::string &path)
{
    struct stat status;
    if (lstat(path.c_str(), &status) != 0)
        return false;
    const uid_t user = geteuid();
    return user == 0 || status.st_uid == user;
}

SignalFile::~SignalFile()
{
    if (m_handle >= 0)
        close(static_cast<int>(m_handle));
}

int32_t SignalFile::open(const std::string &storePath, std::string &refusal)
{
    m_storePath = storePath;
    const std::string path = notifyPathOf(storePath);
    const std::string subject = "the settings store's notification file " + path;
    struct stat store {};
    const bool haveStore = stat(storePath.c_str(), &store) == 0;
    // Only the store's owner and root create the file: one created by another
    // account that may write a shared store would be foreign to the others.
    const uid_t user = geteuid();
    const bool mayCreate = !haveStore || user == 0 || user == store.st_uid;
    const mode_t mode = haveStore ? (store.st_mode & 0666) : 0600;
    // O_NONBLOCK: a FIFO planted here must not hold the writer in open().
    const int flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    bool created = false;
    int fd = -1;
    if (mayCreate) {
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        created = fd >= 0;
    }
    if (fd < 0)
        fd = ::open(path.c_str(), flags);
    struct stat info {};
    if (fd < 0) {
        if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            refusal = subject + " is not a regular file (" + kindOf(info) + ")";
            return KEX_ERROR_UNSAFE_FILE;
        }
        return KEX_OK;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        refusal = subject + " is not a regular file (" + kindOf(info) + ")";
        close(fd);
        return KEX_ERROR_UNSAFE_FILE;
    }
    // Another name of some other file: every signal would write into that file.
    if (info.st_nlink > 1) {
        refusal = subject + " is a hard link (the file has " + std::to_string(info.st_nlink) + " names)";
        close(fd);
        return KEX_ERROR_UNSAFE_FILE;
    }
    if (created) {
        // Root's file gets the store's owner, as SQLite gives its journal
        // files, so that the owner may signal through it too.
        if (user == 0 && haveStore) {
            [[maybe_unused]] const int owned = fchown(fd, store.st_uid, store.st_gid);
        }
    } else if (!(haveStore ? mayWriteStore(info.st_uid, store) : isTrustedOwner(info.st_uid, storePath))) {
        refusal = subject + " belongs to another account (user " + std::to_string(info.st_uid) + ")";
        close(fd);
        return KEX_ERROR_UNSAFE_FILE;
    }
    m_handle = fd;
    return KEX_OK;
}

void SignalFile::signal()
{
    if (m_handle < 0)
        return;
    // One byte rewritten in place: the file never grows, the watchers see a modification.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = pwrite(static_cast<int>(m_handle), &byte, 1, 0);
}

std::unique_ptr<ChangeWaiter> ChangeWaiter::create(const std::string &storePath, std::string &failure, bool &refused)
{
    refused = false;
    const std::string directory = directoryOf(storePath);
    const std::string subject = "the settings store's directory " + directory;
    struct stat info {};
    const int directoryFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (directoryFd < 0) {
        // A link in the directory's place is refused; a directory that went away may come back.
        refused = errno == ELOOP || errno == ENOTDIR;
        failure = subject + " cannot be opened (" + std::strerror(errno) + ")";
        return nullptr;
    }
    const bool isDirectory = fstat(directoryFd, &info) == 0 && S_ISDIR(info.st_mode);
    close(directoryFd);
    if (!isDirectory) {
        failure = subject + " is not a directory";
        refused = true;
        return nullptr;
    }
    if (!isTrustedOwner(info.st_uid, storePath)) {
        failure = subject + " belongs to another account (user " + std::to_string(info.st_uid) + ")";
        refused = true;
        return nullptr;
    }
    const int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0) {
        failure = subject + " cannot be watched (" + std::strerror(errno) + ")";
        return nullptr;
    }
    const uint32_t mask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF
                          | IN_ONLYDIR | IN_DONT_FOLLOW;
    const int directoryWatch = inotify_add_watch(inotifyFd, directory.c_str(), mask);
    if (directoryWatch < 0) {
        failure = subject + " cannot be watched (" + std::strerror(errno) + ")";
        close(inotifyFd);
        return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        failure = subject + " cannot be watched (" + std::strerror(errno) + ")";
        close(inotifyFd);
        return nullptr;
    }
    return std::make_unique<InotifyWaiter>(inotifyFd, directoryWatch, wakeFd, storePath);
}

} // namespace KexStorePlatform
