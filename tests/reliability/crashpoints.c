// SPDX-License-Identifier: MIT
// Preloaded into a writer (LD_PRELOAD) to stop it at a chosen write: counts
// every call that writes or syncs a regular file (write, pwrite, writev,
// pwritev, ftruncate, fsync, fdatasync, sync_file_range, fallocate) and
//   NH_CRASH_AT=k           kills the process with SIGKILL right after the
//                           k-th such call returned (k >= 1);
//   NH_CRASH_COUNT_FILE=f   keeps "<calls> <writes> <syncs>\n" in f, rewritten
//                           after each call, so that it is right however the
//                           process ends.
// Pipes, terminals and sockets are not counted: what reaches them is no
// state of a file. Linux only.
#undef _FILE_OFFSET_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static long g_stopAt = -1;   // NH_CRASH_AT, -1 for none
static int g_countFd = -1;   // NH_CRASH_COUNT_FILE, opened at load
static long g_calls = 0;
static long g_writes = 0;
static long g_syncs = 0;

__attribute__((constructor)) static void crashPointsStart(void)
{
    const char *at = getenv("NH_CRASH_AT");
    if (at && *at)
        g_stopAt = strtol(at, NULL, 10);
    const char *countFile = getenv("NH_CRASH_COUNT_FILE");
    if (countFile && *countFile)
        g_countFd = (int)syscall(SYS_openat, AT_FDCWD, countFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

static int isRegularFile(int fd)
{
    struct stat status;
    return fd != g_countFd && fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// After a counted call returned: notes it, and stops the process at its point.
static void counted(int fd, int sync)
{
    if (!isRegularFile(fd))
        return;
    const long call = __atomic_add_fetch(&g_calls, 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(sync ? &g_syncs : &g_writes, 1, __ATOMIC_SEQ_CST);
    if (g_countFd >= 0) {
        char line[64];
        const int length = snprintf(line, sizeof line, "%ld %ld %ld\n", call, __atomic_load_n(&g_writes, __ATOMIC_SEQ_CST),
                                    __atomic_load_n(&g_syncs, __ATOMIC_SEQ_CST));
        // Straight to the system, past the counting wrappers; the line keeps its length or grows.
        syscall(SYS_pwrite64, g_countFd, line, (size_t)length, (off_t)0);
    }
    if (call == g_stopAt)
        kill(getpid(), SIGKILL);
}

// The build hides symbols by default; these must interpose the C library's.
#define INTERPOSE __attribute__((visibility("default")))
#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

INTERPOSE ssize_t write(int fd, const void *buffer, size_t size)
{
    static __typeof__(&write) next;
    if (!next)
        next = NEXT(write);
    const ssize_t result = next(fd, buffer, size);
    counted(fd, 0);
    return result;
}

INTERPOSE ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    static __typeof__(&pwrite) next;
    if (!next)
        next = NEXT(pwrite);
    const ssize_t result = next(fd, buffer, size, offset);
    counted(fd, 0);
    return result;
}

INTERPOSE ssize_t pwrite64(int fd, const void *buffer, size_t size, off64_t offset)
{
    static __typeof__(&pwrite64) next;
    if (!next)
        next = NEXT(pwrite64);
    const ssize_t result = next(fd, buffer, size, offset);
    counted(fd, 0);
    return result;
}

INTERPOSE ssize_t writev(int fd, const struct iovec *vector, int count)
{
    static __typeof__(&writev) next;
    if (!next)
        next = NEXT(writev);
    const ssize_t result = next(fd, vector, count);
    counted(fd, 0);
    return result;
}

INTERPOSE ssize_t pwritev(int fd, const struct iovec *vector, int count, off_t offset)
{
    static __typeof__(&pwritev) next;
    if (!next)
        next = NEXT(pwritev);
    const ssize_t result = next(fd, vector, count, offset);
    counted(fd, 0);
    return result;
}

INTERPOSE int ftruncate(int fd, off_t length)
{
    static __typeof__(&ftruncate) next;
    if (!next)
        next = NEXT(ftruncate);
    const int result = next(fd, length);
    counted(fd, 0);
    return result;
}

INTERPOSE int ftruncate64(int fd, off64_t length)
{
    static __typeof__(&ftruncate64) next;
    if (!next)
        next = NEXT(ftruncate64);
    const int result = next(fd, length);
    counted(fd, 0);
    return result;
}

INTERPOSE int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static __typeof__(&fallocate) next;
    if (!next)
        next = NEXT(fallocate);
    const int result = next(fd, mode, offset, length);
    counted(fd, 0);
    return result;
}

INTERPOSE int posix_fallocate(int fd, off_t offset, off_t length)
{
    static __typeof__(&posix_fallocate) next;
    if (!next)
        next = NEXT(posix_fallocate);
    const int result = next(fd, offset, length);
    counted(fd, 0);
    return result;
}

INTERPOSE int fsync(int fd)
{
    static __typeof__(&fsync) next;
    if (!next)
        next = NEXT(fsync);
    const int result = next(fd);
    counted(fd, 1);
    return result;
}

INTERPOSE int fdatasync(int fd)
{
    static __typeof__(&fdatasync) next;
    if (!next)
        next = NEXT(fdatasync);
    const int result = next(fd);
    counted(fd, 1);
    return result;
}

INTERPOSE int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags)
{
    static __typeof__(&sync_file_range) next;
    if (!next)
        next = NEXT(sync_file_range);
    const int result = next(fd, offset, length, flags);
    counted(fd, 1);
    return result;
}
