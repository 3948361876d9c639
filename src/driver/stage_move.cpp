#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "driver/stage.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"

namespace {

constexpr size_t kPathSize = 1024;
constexpr size_t kChunk = 64 * 1024;

bool CopyData(int from, int to) {
    char buffer[kChunk];
    for (;;) {
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno != EINTR) {
            return false;
        }
        if (got > 0 && !QLIBCFileWriteAll(to, buffer, static_cast<size_t>(got))) {
            return false;
        }
    }
}

// The copy takes the original's owner, mode and times, as mv gives them. Like mv, a file
// system that cannot keep them does not stop the move: the data is what must come back.
void CopyAttributes(int to, const struct stat &info) {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)fchown(to, info.st_uid, info.st_gid);
    (void)fchmod(to, info.st_mode & 07777);
    (void)futimens(to, times);
}

// The directory of path holds the names given in it across a power cut.
bool SyncDirectoryOf(const char *path) {
    char directory[kPathSize];
    const int length = std::snprintf(directory, sizeof directory, "%s", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof directory) {
        errno = ENAMETOOLONG;
        return false;
    }
    char *slash = std::strrchr(directory, '/');
    if (slash == nullptr) {
        std::snprintf(directory, sizeof directory, ".");
    } else {
        slash[slash == directory ? 1 : 0] = '\0';
    }
    FdHandle dir(open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir && fsync(dir.get()) == 0;
}

// Writes from's data under a temporary name beside to, flushes it and gives it the
// name to: the whole file or nothing is found there after a power cut.
bool CopyInto(const char *from, const char *to) {
    FdHandle source(open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    if (!source || fstat(source.get(), &info) != 0) {
        return false;
    }
    char temporary[kPathSize];
    const int length = std::snprintf(temporary, sizeof temporary, "%s.XXXXXX", to);
    if (length < 0 || static_cast<size_t>(length) >= sizeof temporary) {
        errno = ENAMETOOLONG;
        return false;
    }
    FdHandle copy(mkostemp(temporary, O_CLOEXEC));
    if (!copy) {
        return false;
    }
    bool done = CopyData(source.get(), copy.get());
    if (done) {
        CopyAttributes(copy.get(), info);
        done = fsync(copy.get()) == 0 && close(copy.release()) == 0 && rename(temporary, to) == 0;
    }
    if (!done) {
        const int error = errno;
        unlink(temporary);
        errno = error;
    }
    return done;
}

}  // namespace

bool UPDTMoveFile(const char *from, const char *to) {
    if (rename(from, to) == 0) {
        // Should the new name not reach the disk, the file is found under the old one.
        (void)SyncDirectoryOf(to);
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    // The copy's name must be on the disk before the original goes.
    if (!CopyInto(from, to) || !SyncDirectoryOf(to)) {
        return false;
    }
    if (unlink(from) != 0) {
        syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", KEST_SRC_NAME, __LINE__, from);
    }
    return true;
}
