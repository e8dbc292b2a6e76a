// SPDX-License-Identifier: MIT
#include "localtimezone.h"

#include <QFileSystemWatcher>
#include <QObject>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

const char ZoneFile[] = "/etc/localtime";
const char ZoneDirectory[] = "/etc";
bool g_tzSet = false;

// What identifies the zone data that the file (or its link target) holds.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    time_t modified = 0;
    off_t size = 0;
    bool exists = false;

    bool operator!=(const FileIdentity &other) const
    {
        return exists != other.exists || device != other.device || inode != other.inode
               || modified != other.modified || size != other.size;
    }
};

FileIdentity identityOf(const char *path)
{
    struct stat info {};
    FileIdentity identity;
    if (stat(path, &info) == 0) {
        identity = {info.st_dev, info.st_ino, info.st_mtime, info.st_size, true};
    }
    return identity;
}

} // namespace

void useLocalTimeZoneFile()
{
    if (std::getenv("TZ") || !identityOf(ZoneFile).exists)
        return;
    setenv("TZ", ":/etc/localtime", 1);
    tzset();
    g_tzSet = true;
}

void followLocalTimeZoneFile(QObject *context)
{
    if (!g_tzSet)
        return;
    // The directory sees the link replaced (a new zone); the file, followed
    // through the link, sees its data rewritten in place.
    auto *watcher = new QFileSystemWatcher(context);
    watcher->addPath(QString::fromLatin1(ZoneDirectory));
    watcher->addPath(QString::fromLatin1(ZoneFile));
    auto known = std::make_shared<FileIdentity>(identityOf(ZoneFile));
    auto recheck = [watcher, known]() {
        const FileIdentity now = identityOf(ZoneFile);
        if (!(now != *known))
            return;
        *known = now;
        // A TZ of the same text would not be read again; an equal path in
        // other words is, and the C library rereads the file it names.
        static bool alternate = false;
        alternate = !alternate;
        setenv("TZ", alternate ? ":/etc//localtime" : ":/etc/localtime", 1);
        tzset();
        if (now.exists && !watcher->files().contains(QString::fromLatin1(ZoneFile)))
            watcher->addPath(QString::fromLatin1(ZoneFile));
    };
    QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, context, recheck);
    QObject::connect(watcher, &QFileSystemWatcher::fileChanged, context, recheck);
}
