#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boot/flash.h"
#include "lib/error/error.h"
#include "lib/file/file.h"

namespace {

constexpr size_t kBufferSize = 256 * 1024;

// Copies what is left of in to out. 0, or -1 with the errno of the failed read or write.
int CopyData(int in, int out) {
    static char buffer[kBufferSize];
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            return 0;
        }
        errno = 0;
        if (!QLIBCFileWriteAll(out, buffer, static_cast<size_t>(got))) {
            if (errno == 0) {
                errno = EIO;
            }
            return -1;
        }
    }
}

int SyncDirOf(const char *path) {
    char copy[4096];
    std::snprintf(copy, sizeof copy, "%s", path);
    return QLIBCFileSyncDir(dirname(copy));
}

// Over the old file, for a file system without room for both: the target is cut
// short and written anew, so a power cut meanwhile leaves it neither old nor new.
int CopyInPlace(int in, const char *target, mode_t mode) {
    if (lseek(in, 0, SEEK_SET) != 0) {
        return -1;
    }
    QLIBC_FD_HOLDER out(
        open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (out.fd < 0 || CopyData(in, out.fd) != 0 || fsync(out.fd) != 0) {
        return -1;
    }
    const int fd = out.fd;
    out.fd = -1;
    if (close(fd) != 0) {
        return -1;
    }
    return SyncDirOf(target);
}

}  // namespace

int UPDTCopyBootImage(const char *source, const char *target, UPDT_COPY_MODE mode) {
    if (source == nullptr || target == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Not blocking on a FIFO; only a regular file is copied.
    QLIBC_FD_HOLDER in(open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (in.fd < 0 || fstat(in.fd, &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const mode_t permissions = st.st_mode & 0777;
    QLIBC_FILE_REPLACE temp;
    if (QLIBCFileReplaceBegin(&temp, target, kImageTempSuffix, permissions) == 0 &&
        CopyData(in.fd, temp.fd) == 0) {
        return QLIBCFileReplaceCommit(&temp);
    }
    if (errno != ENOSPC || mode != UPDT_COPY_WHOLE_OR_IN_PLACE) {
        return -1;
    }
    QLIBCFileReplaceAbort(&temp);
    syslog(LOG_ERR, "%s:%d no room for [%s] beside the old one, copying it in place", KEST_SRC_NAME,
           __LINE__, target);
    return CopyInPlace(in.fd, target, permissions);
}
