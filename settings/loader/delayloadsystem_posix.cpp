// SPDX-License-Identifier: MIT
#include "delayloadsystem.h"
#include "registrystandin.h"
#include "utf8text.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <cstdlib>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace {

// File names are bytes; they travel as wide text in UTF-8 form, with each byte
// that is not UTF-8 kept as the unit U+DC80..U+DCFF, so that every name comes
// back unchanged.
std::wstring bytesToWide(const std::string &bytes)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                           : (lead & 0xF8) == 0xF0                   ? 4
                                                                     : 0;
        std::uint32_t c = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            valid = (next & 0xC0) == 0x80;
            c = (c << 6) | (next & 0x3F);
        }
        static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && c >= smallest[length] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
        if (valid) {
            out += static_cast<wchar_t>(c);
            i += length;
        } else {
            out += static_cast<wchar_t>(0xDC00 + lead);
            ++i;
        }
    }
    return out;
}

std::optional<std::string> wideToBytes(const std::wstring &text)
{
    return Utf8Text::fromWide(text, Utf8Text::EscapedBytes::Keep);
}

std::string processImagePath()
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0)
            return std::string();
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string modulePath(DelayLoadModule module)
{
    if (!module)
        return processImagePath();
    link_map *map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return std::string();
    return map->l_name;
}

// The library folder of the installation that this code came from: the
// module holding it (the plugin) lies NH_LIBRARY_DIR_FROM_MODULE below it, the
// same in every installed tree, wherever it was installed or moved to. Empty
// when that folder does not exist.
std::string installedLibraryDirectory()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&installedLibraryDirectory), &info) == 0 || !info.dli_fname
        || !*info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    const auto cut = path.rfind('/');
    path.erase(cut == std::string::npos ? 0 : cut + 1);
    path += NH_LIBRARY_DIR_FROM_MODULE;
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    path = resolved;
    std::free(resolved);
    return path;
}

// The system directory: the installation's library folder when it holds the
// settings library, else the folder configured at build time.
std::string systemLibraryDirectory(const char *fileName)
{
    const std::string installed = installedLibraryDirectory();
    if (!installed.empty() && access((installed + '/' + fileName).c_str(), F_OK) == 0)
        return installed;
    return NH_SYSTEM_LIBRARY_DIR;
}

// Fills a wide buffer the way the Win32 calls do: the length when it fits,
// otherwise size with the text cut to size - 1 units.
std::uint32_t copyOut(const std::wstring &text, wchar_t *buffer, std::uint32_t size)
{
    if (!buffer || size == 0)
        return 0;
    const std::size_t length = text.size() < size ? text.size() : size - 1;
    text.copy(buffer, length);
    buffer[length] = L'\0';
    return text.size() < size ? static_cast<std::uint32_t>(text.size()) : size;
}

class PosixDelayLoadSystem : public DelayLoadSystem
{
public:
    long openKey(DelayLoadKey root, const wchar_t *subKey, std::uint32_t options, std::uint32_t access,
                 DelayLoadKey *result) override
    {
        return RegistryStandIn::openKey(root, subKey, options, access, result);
    }

    long queryValue(DelayLoadKey key, const wchar_t *name, std::uint32_t *type, std::uint8_t *data,
                    std::uint32_t *size) override
    {
        return RegistryStandIn::queryValue(key, name, type, data, size);
    }

    long closeKey(DelayLoadKey key) override
    {
        return RegistryStandIn::closeKey(key);
    }

    std::uint32_t moduleFileName(DelayLoadModule module, wchar_t *buffer, std::uint32_t size) override
    {
        const std::string path = modulePath(module);
        return path.empty() ? 0 : copyOut(bytesToWide(path), buffer, size);
    }

    DelayLoadModule loadLibrary(const wchar_t *path) override
    {
        // An empty name would give the program itself.
        if (!path || !*path)
            return nullptr;
        const auto bytes = wideToBytes(path);
        return bytes ? dlopen(bytes->c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
    }

    std::uint32_t systemDirectory(wchar_t *buffer, std::uint32_t size) override
    {
        const std::wstring directory = bytesToWide(systemLibraryDirectory(settingsLibraryFileName()));
        if (directory.size() >= size)
            return static_cast<std::uint32_t>(directory.size() + 1);
        return copyOut(directory, buffer, size);
    }

    void *procAddress(DelayLoadModule module, const char *name) override
    {
        return module && name ? dlsym(module, name) : nullptr;
    }

    bool freeLibrary(DelayLoadModule module) override
    {
        return module && dlclose(module) == 0;
    }
};

} // namespace

std::unique_ptr<DelayLoadSystem> createPlatformDelayLoadSystem()
{
    return std::make_unique<PosixDelayLoadSystem>();
}

DelayLoadKey delayLoadLocalMachine()
{
    return RegistryStandIn::localMachine();
}

const char *settingsLibraryFileName()
{
    return "libvm_kex_settings32.so";
}

std::wstring delayLoadAnsiToWide(const char *text)
{
    return text ? bytesToWide(text) : std::wstring();
}

wchar_t delayLoadDirectorySeparator()
{
    return L'/';
}

bool delayLoadIsAbsolutePath(const std::wstring &path)
{
    return !path.empty() && path.front() == L'/';
}

void delayLoadYield()
{
    std::this_thread::yield();
}

struct DelayLoadLock::Private
{
    std::recursive_mutex mutex;
};

DelayLoadLock::DelayLoadLock()
    : d(std::make_unique<Private>())
{
}

DelayLoadLock::~DelayLoadLock() = default;

void DelayLoadLock::enter()
{
    d->mutex.lock();
}

void DelayLoadLock::leave()
{
    d->mutex.unlock();
}
