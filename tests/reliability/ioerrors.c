// SPDX-License-Identifier: MIT
// Preloaded into a program (LD_PRELOAD) to make the system refuse its reads
// or its writes of some files, as a failing disk does:
//   NH_IO_FAIL=read     read, pread fail with EIO;
//   NH_IO_FAIL=write    write, pwrite, writev, pwritev, fsync, fdatasync fail with EIO;
//   NH_IO_FAIL_PATH=p   only on files whose path begins with p (the store
//                       and the files beside it);
//   NH_IO_FAIL_AFTER=n  only after the first n such calls, which succeed
//                       (0 unless set), so that a sweep over n fails each
//                       call in turn.
// Linux only.
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

enum { FailNothing, FailReads, FailWrites };
static int g_fail = FailNothing;
static const char *g_prefix = "";
static long g_after = 0;
static long g_calls = 0;

__attribute__((constructor)) static void ioErrorsStart(void)
{
    const char *fail = getenv("NH_IO_FAIL");
    if (fail && strcmp(fail, "read") == 0)
        g_fail = FailReads;
    else if (fail && strcmp(fail, "write") == 0)
        g_fail = FailWrites;
    const char *prefix = getenv("NH_IO_FAIL_PATH");
    if (prefix)
        g_prefix = prefix;
    const char *after = getenv("NH_IO_FAIL_AFTER");
    if (after && *after)
        g_after = strtol(after, NULL, 10);
}

// True, with errno EIO, when calls of this kind on fd are to fail.
static int refused(int fd, int kind)
{
    if (g_fail != kind)
        return 0;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length < 0)
        return 0;
    path[length] = '\0';
    if (strncmp(path, g_prefix, strlen(g_prefix)) != 0)
        return 0;
    if (__atomic_add_fetch(&g_calls, 1, __ATOMIC_SEQ_CST) <= g_after)
        return 0;
    errno = EIO;
    return 1;
}

// The build hides symbols by default; these must interpose the C library's.
#define INTERPOSE __attribute__((visibility("default")))
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))
// Defines the wrapper of a call that returns ssize_t or int and takes fd first.
#define WRAP(result, name, kind, parameters, arguments) \
    INTERPOSE result name parameters \
    { \
        static __typeof__(&name) next; \
        if (!next) \
            next = NEXT(name); \
        if (refused(fd, kind)) \
            return -1; \
        return next arguments; \
    }

WRAP(ssize_t, read, FailReads, (int fd, void *buffer, size_t size), (fd, buffer, size))
WRAP(ssize_t, pread, FailReads, (int fd, void *buffer, size_t size, off_t offset), (fd, buffer, size, offset))
WRAP(ssize_t, pread64, FailReads, (int fd, void *buffer, size_t size, off64_t offset), (fd, buffer, size, offset))
WRAP(ssize_t, write, FailWrites, (int fd, const void *buffer, size_t size), (fd, buffer, size))
WRAP(ssize_t, pwrite, FailWrites, (int fd, const void *buffer, size_t size, off_t offset), (fd, buffer, size, offset))
WRAP(ssize_t, pwrite64, FailWrites, (int fd, const void *buffer, size_t size, off64_t offset),
     (fd, buffer, size, offset))
WRAP(ssize_t, writev, FailWrites, (int fd, const struct iovec *vector, int count), (fd, vector, count))
WRAP(ssize_t, pwritev, FailWrites, (int fd, const struct iovec *vector, int count, off_t offset),
     (fd, vector, count, offset))
WRAP(int, fsync, FailWrites, (int fd), (fd))
WRAP(int, fdatasync, FailWrites, (int fd), (fd))
