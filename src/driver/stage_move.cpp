#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "driver/stage.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"

namespace {

// The copy takes the original's owner, mode and times, as mv gives them. Like mv, a file
// system that cannot keep them does not stop the move: the data is what must come back.
void CopyAttributes(int to, const struct stat &info) {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    (void)fchown(to, info.st_uid, info.st_gid);
    (void)fchmod(to, info.st_mode & 07777);
    (void)futimens(to, times);
}

// Writes from's data under a temporary name beside to, flushes it and gives it the
// name to: the whole file or nothing is found there after a power cut.
bool CopyInto(const char *from, const char *to) {
    FdHandle source{open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info = {};
    if (!source || fstat(source.get(), &info) != 0) {
        return false;
    }
    QLIBC_FILE_REPLACE copy;
    if (QLIBCFileReplaceBegin(&copy, to, nullptr, info.st_mode & 07777) != 0 ||
        !QLIBCFileCopyData(source.get(), copy.fd)) {
        return false;
    }
    CopyAttributes(copy.fd, info);
    return QLIBCFileReplaceCommit(&copy) == 0;
}

}  // namespace

bool UPDTMoveFile(const char *from, const char *to) {
    if (rename(from, to) == 0) {
        // Should the new name not reach the disk, the file is found under the old one.
        (void)QLIBCFileSyncDirOf(to);
        return true;
    }
    if (errno != EXDEV) {
        return false;
    }
    // The copy's name must be on the disk before the original goes.
    if (!CopyInto(from, to)) {
        return false;
    }
    if (unlink(from) != 0) {
        syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", KEST_SRC_NAME, __LINE__, from);
    }
    return true;
}
