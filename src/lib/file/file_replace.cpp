// Replacing a file whole: a temporary file beside the target, flushed, renamed over it,
// and the directory flushed, as file systems expect a durable replacement.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "lib/error/error.h"
#include "lib/file/file.h"

namespace {

constexpr size_t kSuffixLength = 6;  // the "XXXXXX" of "%s.XXXXXX"
constexpr int kCreateFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

void FillSuffix(char *suffix) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t random[kSuffixLength];
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != sizeof random) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t mix = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^
                             static_cast<uint64_t>(getpid()) << 20 ^
                             reinterpret_cast<uintptr_t>(suffix);
        for (size_t i = 0; i < kSuffixLength; ++i) {
            random[i] = static_cast<uint8_t>(mix >> (8 * i));
        }
    }
    for (size_t i = 0; i < kSuffixLength; ++i) {
        suffix[i] = kLetters[random[i] % (sizeof kLetters - 1)];
    }
}

// A fresh name that nobody else can have taken, for directories others write in.
int CreateRandom(QLIBC_FILE_REPLACE *replace, mode_t mode) {
    const int length =
        std::snprintf(replace->temp, sizeof replace->temp, "%s.XXXXXX", replace->path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof replace->temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char *suffix = replace->temp + length - kSuffixLength;
    for (int attempt = 0; attempt < 100; ++attempt) {
        FillSuffix(suffix);
        const int fd = open(replace->temp, kCreateFlags, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

// A fixed name: what an interrupted replacement left there goes first.
int CreateFixed(QLIBC_FILE_REPLACE *replace, const char *suffix, mode_t mode) {
    const int length =
        std::snprintf(replace->temp, sizeof replace->temp, "%s%s", replace->path, suffix);
    if (length < 0 || static_cast<size_t>(length) >= sizeof replace->temp) {
        errno = ENAMETOOLONG;
        return -1;
    }
    if (unlink(replace->temp) != 0 && errno != ENOENT) {
        return -1;
    }
    return open(replace->temp, kCreateFlags, mode);
}

// The directory part of path ("." for a bare name, "/" for a file of the root).
void DirectoryOf(const char *path, char (&dir)[4096]) {
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::snprintf(dir, sizeof dir, ".");
        return;
    }
    const size_t length = slash == path ? 1 : static_cast<size_t>(slash - path);
    std::snprintf(dir, sizeof dir, "%.*s", static_cast<int>(length), path);
}

int Failed(int code) {
    const int saved = errno;
    KEST_ERR(code);
    errno = saved;
    return -1;
}

}  // namespace

QLIBC_FILE_REPLACE::~QLIBC_FILE_REPLACE() {
    QLIBCFileReplaceAbort(this);
}

int QLIBCFileReplaceBegin(QLIBC_FILE_REPLACE *replace, const char *path, const char *suffix,
                          mode_t mode) {
    if (replace == nullptr || replace->fd >= 0 || path == nullptr || path[0] == '\0' ||
        (suffix != nullptr && suffix[0] == '\0')) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const int length = std::snprintf(replace->path, sizeof replace->path, "%s", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof replace->path) {
        errno = ENAMETOOLONG;
        return Failed(ERR_BAD_PARAMETERS);
    }
    replace->fd =
        suffix == nullptr ? CreateRandom(replace, mode) : CreateFixed(replace, suffix, mode);
    if (replace->fd < 0) {
        return Failed(ERR_OPEN_FAILED);
    }
    replace->created = true;
    return 0;
}

int QLIBCFileReplaceCommit(QLIBC_FILE_REPLACE *replace) {
    if (replace == nullptr || replace->fd < 0 || !replace->created) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (fsync(replace->fd) != 0) {
        return Failed(ERR_WRITE_FAILED);
    }
    const int fd = replace->fd;
    replace->fd = -1;
    if (close(fd) != 0) {
        return Failed(ERR_WRITE_FAILED);
    }
    if (rename(replace->temp, replace->path) != 0) {
        return Failed(ERR_RENAME_FAILED);
    }
    replace->created = false;
    return QLIBCFileSyncDirOf(replace->path);
}

void QLIBCFileReplaceAbort(QLIBC_FILE_REPLACE *replace) {
    if (replace == nullptr) {
        return;
    }
    const int saved = errno;
    if (replace->fd >= 0) {
        close(replace->fd);
        replace->fd = -1;
    }
    if (replace->created) {
        unlink(replace->temp);
        replace->created = false;
    }
    errno = saved;
}

int QLIBCFileSyncDir(const char *directory) {
    if (directory == nullptr || directory[0] == '\0') {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return Failed(ERR_OPEN_FAILED);
    }
    const bool synced = fsync(fd) == 0;
    const int saved = errno;
    close(fd);
    errno = saved;
    return synced ? 0 : Failed(ERR_WRITE_FAILED);
}

int QLIBCFileSyncDirOf(const char *path) {
    if (path == nullptr || path[0] == '\0') {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char dir[4096];
    DirectoryOf(path, dir);
    return QLIBCFileSyncDir(dir);
}
