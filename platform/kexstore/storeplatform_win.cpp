// SPDX-License-Identifier: MIT
#include "storeplatform.h"
#include "utf8_win.h"

#include <cwchar>
#include <vector>

#include <windows.h>

namespace KexStorePlatform {

namespace {

// Answers the store's questions about files and directories through the Win32 API, and carries
// change signals between processes. Paths come in as UTF-8 and go through toWide to reach Windows,
// while error codes come back as text through systemReason. SignalFile::signal creates and deletes
// a file named after the store plus "-notify-"; a DirectoryChangeWaiter on the same directory
// recognises that prefix and reports Signalled. ChangeWaiter::create arms the first directory
// read, and wait arms the next one after each completed read. SignalFile::open has to run before
// signal, which builds its file name from the path stored there.
std::wstring toWide(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    // The call without a buffer returns the number of UTF-16 units needed. As the byte length is
    // passed instead of -1, no terminator is counted here or written by the second call.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string::size_type lastSeparator(const std::string &path)
{
    // Windows takes both separators, so "C:/kex\settings.db" is split at whichever comes last.
    return path.find_last_of("/\\");
}

// Works on the text alone, without asking the disk: "C:\kex\settings.db" gives "C:\kex", and a
// bare "settings.db" gives ".".
std::string directoryOf(const std::string &path)
{
    const auto separator = lastSeparator(path);
    if (separator == std::string::npos)
        return ".";
    // "C:\" stays a root; "C:\dir" gives "C:\dir"'s parent "C:\".
    if (separator == 2 && path.size() > 1 && path[1] == ':')
        return path.substr(0, 3);
    // In "\settings.db" the separator is at 0. Cutting before it would leave an empty path, so the
    // separator itself is kept as the root.
    if (separator == 0)
        return path.substr(0, 1);
    return path.substr(0, separator);
}

// Sharing read, write and delete keeps this handle from blocking others that write, rename or
// delete the file meanwhile. The caller closes the handle; a missing file gives
// INVALID_HANDLE_VALUE.
HANDLE openExisting(const std::string &path, DWORD access)
{
    return CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The system's text for an error code, without its line end.
std::string systemReason(DWORD error)
{
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores a pointer to its own buffer here,
    // hence the cast of the pointer's address below; that buffer has to go back through LocalFree.
    wchar_t *text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide = length && text ? std::wstring(text, length) : std::wstring();
    if (text)
        LocalFree(text);
    // The full stop goes too, because callers put the text in brackets inside a longer sentence.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    return wide.empty() ? "error " + std::to_string(error) : utf8FromWide(wide);
}

// Takes a length because the names in change records have no terminator. The comparison is
// ordinal, so it does not depend on the user's locale.
bool equalsIgnoringCase(const wchar_t *a, size_t aLength, const std::wstring &b)
{
    return aLength == b.size()
           && CompareStringOrdinal(a, static_cast<int>(aLength), b.data(), static_cast<int>(b.size()), TRUE)
                  == CSTR_EQUAL;
}

// Reads the directory's changes with their file names and goes back to sleep
// on those of other files before any work, so that a log written in the same
// folder never makes the watcher look at the store.
class DirectoryChangeWaiter : public ChangeWaiter
{
public:
    // Takes over the three handles, which the destructor closes. For "settings.db" the journal is
    // "settings.db-wal" and the signal prefix "settings.db-notify-", which must stay the same as
    // the one signalPathOf writes.
    DirectoryChangeWaiter(HANDLE directory, HANDLE changed, HANDLE wakeEvent, const std::wstring &storeName)
        : m_directory(directory)
        , m_changed(changed)
        , m_wakeEvent(wakeEvent)
        , m_storeName(storeName)
        , m_journalName(storeName + L"-wal")
        , m_signalPrefix(storeName + L"-notify-")
    {
    }

    ~DirectoryChangeWaiter() override
    {
        // The pending read writes into m_buffer: it must end before the buffer goes.
        if (m_armed) {
            CancelIo(m_directory);
            DWORD bytes = 0;
            // Cancelling only asks for the end of the read; this call blocks until the system has
            // finished with m_overlapped and m_buffer.
            GetOverlappedResult(m_directory, &m_overlapped, &bytes, TRUE);
        }
        CloseHandle(m_directory);
        CloseHandle(m_changed);
        CloseHandle(m_wakeEvent);
    }

    // Starts one asynchronous read. It must not run while another is pending, since it clears the
    // m_overlapped that the system is still using.
    bool arm()
    {
        m_overlapped = OVERLAPPED {};
        m_overlapped.hEvent = m_changed;
        ResetEvent(m_changed);
        // Name changes report signal files coming and going; size and write time report the store
        // and its journal. FALSE leaves subdirectories out. m_armed tells the destructor whether
        // there is a read to end.
        m_armed = ReadDirectoryChangesW(m_directory, m_buffer, sizeof m_buffer, FALSE,
                                        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE
                                            | FILE_NOTIFY_CHANGE_LAST_WRITE,
                                        nullptr, &m_overlapped, nullptr)
                  != 0;
        return m_armed;
    }

    unsigned wait(int timeoutMs) override
    {
        // The deadline is fixed once, so that unrelated changes do not prolong the wait: with 1000
        // ms and such a change after 400 ms, the next round waits 600 ms. A negative timeout waits
        // without limit.
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
        for (;;) {
            DWORD timeout = INFINITE;
            if (timeoutMs >= 0) {
                const ULONGLONG now = GetTickCount64();
                timeout = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            }
            // When both events are set the lower index wins, so the change is returned first and
            // the wake stays set for the next call.
            HANDLE handles[2] = {m_changed, m_wakeEvent};
            const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeout);
            if (result == WAIT_TIMEOUT)
                return Nothing;
            if (result == WAIT_OBJECT_0 + 1)
                return Woken;
            if (result != WAIT_OBJECT_0)
                return Failed;
            DWORD bytes = 0;
            m_armed = false;
            if (!GetOverlappedResult(m_directory, &m_overlapped, &bytes, FALSE))
                return Failed;
            // No bytes: more changes came than the buffer holds.
            const unsigned events = bytes == 0 ? unsigned(Signalled | StoreWritten) : eventsIn(bytes);
            // The events are taken out of m_buffer before this, because the new read writes over
            // it. If arming fails, what was found is still returned together with Failed, so
            // callers have to test bits.
            if (!arm())
                return events | Failed;
            if (events != Nothing)
                return events;
        }
    }

    void wake() override
    {
        // The event resets itself when a wait takes it: a wake sent before wait is kept, and
        // several before one wait count as one.
        SetEvent(m_wakeEvent);
    }

private:
    unsigned eventsIn(DWORD bytes) const
    {
        unsigned events = Nothing;
        for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
            const auto *info = reinterpret_cast<const FILE_NOTIFY_INFORMATION *>(m_buffer + at);
            // FileNameLength counts bytes: 22 for "settings.db", which is 11 units.
            const size_t length = info->FileNameLength / sizeof(WCHAR);
            // Store and journal must match in full. A signal needs the prefix and at least one
            // more character, as in "settings.db-notify-4120-77".
            if (equalsIgnoringCase(info->FileName, length, m_storeName)
                || equalsIgnoringCase(info->FileName, length, m_journalName))
                events |= StoreWritten;
            else if (length > m_signalPrefix.size()
                     && equalsIgnoringCase(info->FileName, m_signalPrefix.size(), m_signalPrefix))
                events |= Signalled;
            // An offset of 0 marks the last record; without this test the loop would read the same
            // record forever.
            if (info->NextEntryOffset == 0)
                break;
            at += info->NextEntryOffset;
        }
        return events;
    }

    HANDLE m_directory;
    HANDLE m_changed;
    HANDLE m_wakeEvent;
    std::wstring m_storeName;
    std::wstring m_journalName;
    std::wstring m_signalPrefix;
    OVERLAPPED m_overlapped {};
    bool m_armed = false;
    // ReadDirectoryChangesW requires a buffer aligned to DWORD.
    alignas(DWORD) char m_buffer[16384];
};

} // namespace

std::string environmentValue(const char *name)
{
    const std::wstring wideName = toWide(name);
    // This length includes the terminator while the one of the second call does not. A second
    // result of at least length therefore means that the value grew between the calls.
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (length == 0)
        return std::string();
    std::vector<wchar_t> buffer(length);
    const DWORD copied = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), length);
    if (copied == 0 || copied >= length)
        return std::string();
    return utf8FromWide(std::wstring(buffer.data(), copied));
}

std::string defaultStorePath()
{
    const std::string localData = environmentValue("LOCALAPPDATA");
    if (localData.empty())
        return std::string();
    return localData + "\\kex\\settings.db";
}

// Climbs to the nearest existing directory and creates the missing ones on the way back. For
// "C:\a\b\settings.db" with only "C:\" present, it creates "C:\a", then "C:\a\b". The failing
// directory and the reason are set where the failure occurs and passed up unchanged.
bool makeParentDirectories(const std::string &path, std::string &failedDirectory, std::string &reason)
{
    const std::string directory = directoryOf(path);
    const DWORD attributes = GetFileAttributesW(toWide(directory).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return true;
        failedDirectory = directory;
        reason = systemReason(ERROR_DIRECTORY);
        return false;
    }
    // Stops the climb at a root such as "C:\" and where directoryOf gives back its own input.
    if (directory.size() > 3 && directoryOf(directory) != directory
        && !makeParentDirectories(directory, failedDirectory, reason))
        return false;
    // Another process may create the directory after the check above; that counts as success.
    if (CreateDirectoryW(toWide(directory).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    const DWORD error = GetLastError();
    failedDirectory = directory;
    reason = systemReason(error);
    return false;
}

// openExisting follows links already, so both identities are the same here.
FileIdentity identityThroughLinks(const std::string &path)
{
    return fileIdentity(path);
}

bool locateStore(const std::string &path, std::string &file, std::string &refusal)
{
    refusal.clear();
    file = path;
    return true;
}

bool ownedByThisAccount(const std::string &, std::string &owner)
{
    owner.clear();
    return true;
}

std::string systemErrorText(int error)
{
    return systemReason(static_cast<DWORD>(error));
}

FileIdentity fileIdentity(const std::string &path)
{
    FileIdentity identity;
    // No access asked: only the file's identity is read.
    const HANDLE file = openExisting(path, 0);
    if (file == INVALID_HANDLE_VALUE)
        return identity;
    BY_HANDLE_FILE_INFORMATION information {};
    if (GetFileInformationByHandle(file, &information)) {
        identity.exists = true;
        identity.volume = information.dwVolumeSerialNumber;
        // Widened before the shift, so that the high half is not lost: high 1 and low 2 give
        // 0x100000002.
        identity.file = (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    }
    CloseHandle(file);
    return identity;
}

bool parentDirectoryWritable(const std::string &path, std::string &directory, std::string &reason)
{
    directory = directoryOf(path);
    const DWORD attributes = GetFileAttributesW(toWide(directory).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return true;
    reason = systemReason(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
    return false;
}

// -1 stands for a missing file or a directory, which keeps 0 for an existing empty file.
int64_t regularFileSize(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data {};
    if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data))
        return -1;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return -1;
    return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool isReadable(const std::string &path)
{
    const HANDLE file = openExisting(path, GENERIC_READ);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

bool isWritable(const std::string &path)
{
    // A file that does not exist yet passes when its parent directory exists.
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetFileAttributesW(toWide(directoryOf(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Attributes do not show access rights, so the file is opened for writing to find out; nothing
    // is written.
    const HANDLE file = openExisting(path, GENERIC_READ | GENERIC_WRITE);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(file);
    return true;
}

// The store of a Windows account lies in its own profile; the system's own
// access rights decide who may write a shared one, and elevation is asked of
// Windows by the product's library, not by this stand-in.
bool mayAdminister(const std::string &)
{
    return true;
}

namespace {

// The signal file of this thread: the name is per thread, so that writers never collide.
std::string signalPathOf(const std::string &storePath)
{
    return storePath + "-notify-" + std::to_string(GetCurrentProcessId()) + "-"
           + std::to_string(GetCurrentThreadId());
}

} // namespace

SignalFile::~SignalFile() = default;

int32_t SignalFile::open(const std::string &storePath, std::string &refusal)
{
    m_storePath = storePath;
    // Created and deleted at each signal; something else in its place is refused.
    const std::string path = signalPathOf(storePath);
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES
        && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))) {
        refusal = "the settings store's notification file " + path + " is not a regular file ("
                  + ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? "a directory" : "a link or device") + ")";
        return KEX_ERROR_UNSAFE_FILE;
    }
    // Another name of some other file: creating the signal would empty that file.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Opened without access rights and without following a link, just to read the number of
        // names. If it cannot be opened, linked stays false and open goes on.
        const HANDLE file = CreateFileW(toWide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION information {};
        const bool linked = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information)
                            && information.nNumberOfLinks > 1;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (linked) {
            refusal = "the settings store's notification file " + path + " is a hard link (the file has "
                      + std::to_string(information.nNumberOfLinks) + " names)";
            return KEX_ERROR_UNSAFE_FILE;
        }
    }
    // No handle is kept on this platform; the value merely lets signal pass its test for a
    // negative one.
    m_handle = 0;
    return KEX_OK;
}

void SignalFile::signal()
{
    if (m_handle < 0)
        return;
    // Creating and deleting a file is reported at once to directory watchers,
    // unlike a write. FILE_FLAG_OPEN_REPARSE_POINT: a link is never followed.
    const HANDLE file = CreateFileW(toWide(signalPathOf(m_storePath)).c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
    // Closing is what deletes the file, because of FILE_FLAG_DELETE_ON_CLOSE.
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

std::unique_ptr<ChangeWaiter> ChangeWaiter::create(const std::string &storePath, std::string &failure, bool &refused)
{
    const std::string directory = directoryOf(storePath);
    const DWORD attributes = GetFileAttributesW(toWide(directory).c_str());
    // Tells a path taken by something else from a missing directory; both end in a null waiter.
    refused = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        failure = "the settings store's directory " + directory + " is not a directory";
        return nullptr;
    }
    // FILE_FLAG_BACKUP_SEMANTICS is needed to open a directory at all, FILE_FLAG_OVERLAPPED to
    // wait for its changes with a timeout.
    const HANDLE handle = CreateFileW(toWide(directory).c_str(), FILE_LIST_DIRECTORY,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        failure = "the settings store's directory " + directory + " cannot be watched (" + systemReason(GetLastError())
                  + ")";
        return nullptr;
    }
    const HANDLE changed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!changed || !wakeEvent) {
        CloseHandle(handle);
        if (changed)
            CloseHandle(changed);
        if (wakeEvent)
            CloseHandle(wakeEvent);
        failure = "the settings store's directory " + directory + " cannot be watched";
        return nullptr;
    }
    const auto separator = lastSeparator(storePath);
    const std::string storeName = separator == std::string::npos ? storePath : storePath.substr(separator + 1);
    // From here the waiter owns the handles, so the failure below needs no closing by hand. Change
    // records name files relative to the directory, hence the bare name.
    auto waiter = std::make_unique<DirectoryChangeWaiter>(handle, changed, wakeEvent, toWide(storeName));
    if (!waiter->arm()) {
        failure = "the settings store's directory " + directory + " cannot be watched (" + systemReason(GetLastError())
                  + ")";
        return nullptr;
    }
    return waiter;
}

} // namespace KexStorePlatform
