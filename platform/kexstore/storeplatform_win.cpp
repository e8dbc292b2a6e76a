#include "storeplatform.h"

#include <cwchar>
#include <vector>

#include <windows.h>

namespace KexStorePlatform {

namespace {

std::wstring toWide(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string toUtf8(const std::wstring &text)
{
    if (text.empty())
        return std::string();
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (length <= 0)
        return std::string();
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], length, nullptr,
                        nullptr);
    return narrow;
}

std::string::size_type lastSeparator(const std::string &path)
{
    return path.find_last_of("/\\");
}

std::string directoryOf(const std::string &path)
{
    const auto separator = lastSeparator(path);
    if (separator == std::string::npos)
        return ".";
    // "C:\" stays a root; "C:\dir" gives "C:\dir"'s parent "C:\".
    if (separator == 2 && path.size() > 1 && path[1] == ':')
        return path.substr(0, 3);
    if (separator == 0)
        return path.substr(0, 1);
    return path.substr(0, separator);
}

HANDLE openExisting(const std::string &path, DWORD access)
{
    return CreateFileW(toWide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class DirectoryChangeWaiter : public ChangeWaiter
{
public:
    DirectoryChangeWaiter(HANDLE change, HANDLE wakeEvent)
        : m_change(change)
        , m_wakeEvent(wakeEvent)
    {
    }

    ~DirectoryChangeWaiter() override
    {
        FindCloseChangeNotification(m_change);
        CloseHandle(m_wakeEvent);
    }

    unsigned wait(int timeoutMs) override
    {
        HANDLE handles[2] = {m_change, m_wakeEvent};
        const DWORD timeout = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
        const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeout);
        if (result == WAIT_TIMEOUT)
            return Nothing;
        if (result == WAIT_OBJECT_0 + 1)
            return Woken;
        if (result != WAIT_OBJECT_0)
            return Failed;
        // The notification does not say which file changed: treat it as both kinds.
        if (!FindNextChangeNotification(m_change))
            return Signalled | StoreWritten | Failed;
        return Signalled | StoreWritten;
    }

    void wake() override
    {
        SetEvent(m_wakeEvent);
    }

private:
    HANDLE m_change;
    HANDLE m_wakeEvent;
};

} // namespace

std::string environmentValue(const char *name)
{
    const std::wstring wideName = toWide(name);
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (length == 0)
        return std::string();
    std::vector<wchar_t> buffer(length);
    const DWORD copied = GetEnvironmentVariableW(wideName.c_str(), buffer.data(), length);
    if (copied == 0 || copied >= length)
        return std::string();
    return toUtf8(std::wstring(buffer.data(), copied));
}

std::string defaultStorePath()
{
    const std::string localData = environmentValue("LOCALAPPDATA");
    if (localData.empty())
        return std::string();
    return localData + "\\kex\\settings.db";
}

bool ensureParentDirectory(const std::string &path)
{
    const std::string directory = directoryOf(path);
    const DWORD attributes = GetFileAttributesW(toWide(directory).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES)
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory.size() > 3 && directoryOf(directory) != directory && !ensureParentDirectory(directory))
        return false;
    return CreateDirectoryW(toWide(directory).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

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
    const DWORD attributes = GetFileAttributesW(toWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return GetFileAttributesW(toWide(directoryOf(path)).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
        return false;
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
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

std::unique_ptr<ChangeWaiter> ChangeWaiter::create(const std::string &storePath, std::string &failure)
{
    const std::string directory = directoryOf(storePath);
    const DWORD attributes = GetFileAttributesW(toWide(directory).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        failure = "the settings store's directory " + directory + " is not a directory";
        return nullptr;
    }
    const HANDLE change = FindFirstChangeNotificationW(
        toWide(directory).c_str(), FALSE,
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change == INVALID_HANDLE_VALUE) {
        failure = "the settings store's directory " + directory + " cannot be watched";
        return nullptr;
    }
    const HANDLE wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!wakeEvent) {
        FindCloseChangeNotification(change);
        failure = "the settings store's directory " + directory + " cannot be watched";
        return nullptr;
    }
    return std::make_unique<DirectoryChangeWaiter>(change, wakeEvent);
}

} // namespace KexStorePlatform
