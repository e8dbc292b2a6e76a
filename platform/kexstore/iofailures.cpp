// SPDX-License-Identifier: MIT
#include "iofailures.h"

#include "storeplatform.h"

#include <sqlite3.h>

#include <cstddef>
#include <mutex>

namespace KexStore::IoFailures {

namespace {

struct Noted
{
    bool seen = false;
    bool writing = false;
    int error = 0;  // the system's error number, 0 when it gave none (a full disk)
    int result = 0; // SQLite's code
};

thread_local Noted current;

sqlite3_vfs *platformVfs = nullptr;

// Lies after the platform's own file record, which the platform's methods
// are given unchanged: only the table of methods is this layer's.
struct Layer
{
    sqlite3_io_methods methods;
    const sqlite3_io_methods *platform;
};

size_t layerOffset()
{
    return (size_t(platformVfs->szOsFile) + alignof(Layer) - 1) / alignof(Layer) * alignof(Layer);
}

Layer &layerOf(sqlite3_file *file)
{
    return *reinterpret_cast<Layer *>(reinterpret_cast<char *>(file) + layerOffset());
}

// Notes a refused call (a full disk too); a short read is the file's end, no refusal.
int note(sqlite3_file *file, int result, bool writing)
{
    if (result == SQLITE_IOERR_SHORT_READ || ((result & 0xff) != SQLITE_IOERR && result != SQLITE_FULL) || current.seen)
        return result;
    int error = 0;
    layerOf(file).platform->xFileControl(file, SQLITE_FCNTL_LAST_ERRNO, &error);
    current = Noted {true, writing, error, result};
    return result;
}

int layerRead(sqlite3_file *file, void *buffer, int amount, sqlite3_int64 offset)
{
    return note(file, layerOf(file).platform->xRead(file, buffer, amount, offset), false);
}

int layerWrite(sqlite3_file *file, const void *buffer, int amount, sqlite3_int64 offset)
{
    return note(file, layerOf(file).platform->xWrite(file, buffer, amount, offset), true);
}

int layerTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return note(file, layerOf(file).platform->xTruncate(file, size), true);
}

int layerSync(sqlite3_file *file, int flags)
{
    return note(file, layerOf(file).platform->xSync(file, flags), true);
}

int layerOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    const int result = platformVfs->xOpen(platformVfs, name, file, flags, outFlags);
    if (file->pMethods) {
        Layer &layer = layerOf(file);
        layer.platform = file->pMethods;
        layer.methods = *file->pMethods;
        layer.methods.xRead = layerRead;
        layer.methods.xWrite = layerWrite;
        layer.methods.xTruncate = layerTruncate;
        layer.methods.xSync = layerSync;
        file->pMethods = &layer.methods;
    }
    return result;
}

} // namespace

const char *vfsName()
{
    static const char *const Name = "kexstore-io";
    static std::once_flag once;
    std::call_once(once, [] {
        platformVfs = sqlite3_vfs_find(nullptr);
        // Never freed: connections may outlive static destruction.
        auto *vfs = new sqlite3_vfs(*platformVfs);
        vfs->szOsFile = static_cast<int>(layerOffset() + sizeof(Layer));
        vfs->zName = Name;
        vfs->pNext = nullptr;
        vfs->xOpen = layerOpen;
        sqlite3_vfs_register(vfs, 0);
    });
    return Name;
}

void clear()
{
    current = Noted {};
}

bool wasRefused(std::string &what)
{
    if (!current.seen)
        return false;
    what = std::string(current.writing ? "cannot be written: " : "cannot be read: ")
           + (current.error != 0 ? KexStorePlatform::systemErrorText(current.error) : sqlite3_errstr(current.result));
    return true;
}

} // namespace KexStore::IoFailures
