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
// opens (without blocking) and is refused by KeepRegular.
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

int OpenFailed(const char *path) {
    int saved = errno;
    syslog(LOG_ERR, "%s:%d Failed to open %s safely, errno=%m", KEST_SRC_NAME, __LINE__, path);
    KEST_ERR(saved == ENOENT ? ERR_NOT_EXIST : ERR_OPEN_FAILED);
    errno = saved;
    return -1;
}

int CreateFresh(const char *path, int flags, mode_t mode) {
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path) != 0 && errno != ENOENT) {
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
    return fd >= 0 ? fd : OpenFailed(path);
}

int QLIBCFileCreateShared(const char *path, int flags, mode_t mode) {
    if (BadArguments(path)) {
        return -1;
    }
    int fd = CreateFresh(path, flags, mode);
    return fd >= 0 ? fd : OpenFailed(path);
}

int QLIBCFileOpenSharedReplace(const char *path, int flags, mode_t mode) {
    if (BadArguments(path)) {
        return -1;
    }
    int fd = OpenNoFollow(path, flags | O_CREAT, mode);
    if (fd < 0 && (errno == ELOOP || errno == EINVAL)) {
        fd = CreateFresh(path, flags, mode);
    }
    return fd >= 0 ? fd : OpenFailed(path);
}
