#include "storeplatform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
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

class InotifyWaiter : public ChangeWaiter
{
public:
    InotifyWaiter(int inotifyFd, int wakeFd, const std::string &storePath)
        : m_inotifyFd(inotifyFd)
        , m_wakeFd(wakeFd)
        , m_storeName(baseNameOf(storePath))
        , m_journalName(m_storeName + "-wal")
        , m_notifyName(baseNameOf(notifyPathOf(storePath)))
    {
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
    // Reads one buffer of queued events; poll() reports the rest at once, so a
    // directory that never rests cannot hold this thread here.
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
            if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                events |= Failed;
            } else if (event->mask & IN_Q_OVERFLOW) {
                events |= Signalled | StoreWritten;
            } else if (event->len != 0) {
                if (m_notifyName == event->name)
                    events |= Signalled;
                else if (m_journalName == event->name || m_storeName == event->name)
                    events |= StoreWritten;
            }
        }
        return events;
    }

    int m_inotifyFd;
    int m_wakeFd;
    std::string m_storeName;
    std::string m_journalName;
    std::string m_notifyName;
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

bool ensureParentDirectory(const std::string &path)
{
    const std::string directory = directoryOf(path);
    struct stat info {};
    if (stat(directory.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (directory != "/" && directory != "." && !ensureParentDirectory(directory))
        return false;
    return mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

int64_t regularFileSize(const std::string &path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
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
    if (stat(path.c_str(), &status) != 0)
        return false;
    const uid_t user = geteuid();
    return user == 0 || status.st_uid == user;
}

void signalChange(const std::string &storePath)
{
    const int fd = open(notifyPathOf(storePath).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        return;
    // One byte rewritten in place: the file never grows, the watchers see a modification.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = pwrite(fd, &byte, 1, 0);
    close(fd);
}

std::unique_ptr<ChangeWaiter> ChangeWaiter::create(const std::string &storePath)
{
    const int inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd < 0)
        return nullptr;
    const uint32_t mask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_ATTRIB
                          | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (inotify_add_watch(inotifyFd, directoryOf(storePath).c_str(), mask) < 0) {
        close(inotifyFd);
        return nullptr;
    }
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        close(inotifyFd);
        return nullptr;
    }
    return std::make_unique<InotifyWaiter>(inotifyFd, wakeFd, storePath);
}

} // namespace KexStorePlatform
