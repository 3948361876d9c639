#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "lib/error/error.h"
#include "lib/file/file.h"

namespace {

constexpr int kAccessFlags = O_ACCMODE | O_APPEND | O_SYNC;

// Refuses anything but a regular file and makes the descriptor block again. A
// truncation waits for this check: it must never reach what is not a regular file.
int KeepRegular(int fd, bool truncate) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0 ||
        (truncate && ftruncate(fd, 0) != 0)) {
        int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// A planted link makes open fail with ELOOP under O_NOFOLLOW; a FIFO or device
// either fails to open without a peer (ENXIO) or opens without blocking and is
// refused by KeepRegular.
int OpenNoFollow(const char *path, int flags, mode_t mode) {
    int fd = open(path,
                  (flags & (kAccessFlags | O_CREAT | O_EXCL)) | O_NOFOLLOW | O_NONBLOCK |
                      O_CLOEXEC | O_NOCTTY,
                  mode);
    return fd < 0 ? -1 : KeepRegular(fd, (flags & O_TRUNC) != 0);
}

bool BadArguments(const char *path) {
    if (path != nullptr && path[0] != '\0') {
        return false;
    }
    syslog(LOG_ERR, "%s:%d Bad parameters", KEST_SRC_NAME, __LINE__);
    KEST_ERR(ERR_BAD_PARAMETERS);
    return true;
}

// The caller, who knows what the file was for, logs the failure.
int OpenFailed() {
    int saved = errno;
    KEST_ERR(saved == ENOENT ? ERR_NOT_EXIST : ERR_OPEN_FAILED);
    errno = saved;
    return -1;
}

// True when something that is not a directory sits at path (the link itself,
// not what it names).
bool NonDirectoryThere(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

// Whether a failed open (openError) may be mended by a fresh file. Decided by
// what is there rather than by errno alone: a FIFO opened for writing fails
// with ENXIO, sockets and devices with other codes. A regular file is only
// replaced when access was refused, as the kernel does for another user's
// file in a sticky directory; any other failure (no descriptors left, say)
// must not cost it its content.
bool Replaceable(const char *path, int openError) {
    struct stat st;
    if (lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) {
        return false;
    }
    return !S_ISREG(st.st_mode) || openError == EACCES;
}

int CreateFresh(const char *path, int flags, mode_t mode) {
    if (NonDirectoryThere(path) && unlink(path) != 0 && errno != ENOENT) {
        return -1;
    }
    return OpenNoFollow(path, flags | O_CREAT | O_EXCL, mode);
}

}  // namespace

int QLIBCFileOpenShared(const char *path, int flags, mode_t mode) {
    if (BadArguments(path)) {
        return -1;
    }
    int fd = OpenNoFollow(path, flags, mode);
    return fd >= 0 ? fd : OpenFailed();
}

int QLIBCFileCreateShared(const char *path, int flags, mode_t mode) {
    if (BadArguments(path)) {
        return -1;
    }
    int fd = CreateFresh(path, flags, mode);
    return fd >= 0 ? fd : OpenFailed();
}

int QLIBCFileOpenSharedReplace(const char *path, int flags, mode_t mode) {
    if (BadArguments(path)) {
        return -1;
    }
    int fd = OpenNoFollow(path, flags | O_CREAT, mode);
    if (fd < 0 && Replaceable(path, errno)) {
        fd = CreateFresh(path, flags, mode);
    }
    return fd >= 0 ? fd : OpenFailed();
}
