// Copies onto the boot partition. Its ext2 keeps no journal: after a power cut the
// device holds whatever part of the metadata had been written. So the blocks of a file
// are marked in use on the device (the device's own buffers: bitmaps and indirect
// blocks) before the inode that points at them is written, and an inode or directory
// entry stops pointing at blocks before they are marked free. A cut can then leak
// blocks, which fsck reports, but never leave a file on blocks marked free, which the
// next write would take.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boot/flash.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"

namespace {

// The file's data and the device's buffers, not yet its inode: what the inode will
// point at is on the device, marked in use.
int FlushAllocation(int fd, const char *device) {
    const unsigned kWholeRange =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (sync_file_range(fd, 0, 0, kWholeRange) != 0) {
        return -1;
    }
    return UPDTSyncDevice(device);
}

// Over the old file's own blocks, for a file system without room for a second copy:
// the target is written anew from its start and then cut to its new length, so a power
// cut meanwhile leaves it neither old nor new, but on blocks of its own.
int CopyInPlace(int in, const char *target, mode_t mode, const char *device) {
    if (lseek(in, 0, SEEK_SET) != 0) {
        return -1;
    }
    FdHandle out(open(target, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode));
    if (out.get() < 0 || !QLIBCFileCopyData(in, out.get()) ||
        FlushAllocation(out.get(), device) != 0 || fsync(out.get()) != 0) {
        return -1;
    }
    const off_t length = lseek(out.get(), 0, SEEK_CUR);
    if (length < 0 || ftruncate(out.get(), length) != 0 || fsync(out.get()) != 0 ||
        UPDTSyncDevice(device) != 0) {
        return -1;
    }
    if (close(out.release()) != 0) {
        return -1;
    }
    return QLIBCFileSyncDirOf(target);
}

// Whole: a temporary file beside the target, renamed over it. -1 with errno ENOSPC when
// the file system has no room for it (nothing of it is left then).
int CopyWhole(int in, const char *target, mode_t mode, const char *device) {
    QLIBC_FILE_REPLACE temp;
    if (QLIBCFileReplaceBegin(&temp, target, kImageTempSuffix, mode) != 0 ||
        !QLIBCFileCopyData(in, temp.fd)) {
        if (errno == ENOSPC) {
            // Its name must be gone from the device before its blocks serve another file.
            QLIBCFileReplaceAbort(&temp);
            if (QLIBCFileSyncDirOf(target) != 0 || UPDTSyncDevice(device) != 0) {
                return -1;
            }
            errno = ENOSPC;
        }
        return -1;
    }
    if (FlushAllocation(temp.fd, device) != 0 || QLIBCFileReplaceCommit(&temp) != 0) {
        return -1;
    }
    // The old file's blocks are freed only now that nothing on the device names them.
    return UPDTSyncDevice(device);
}

}  // namespace

int UPDTSyncDevice(const char *device) {
    if (device == nullptr) {
        return 0;
    }
    FdHandle fd(open(device, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    return fd.get() >= 0 && fsync(fd.get()) == 0 ? 0 : -1;
}

int UPDTSyncBootPartition() {
    // The removals last as long as the copies; the removed files' blocks are freed on
    // the device only after their names are gone from it.
    if (QLIBCFileSyncDir(kBootMountPoint) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to sync %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               kBootMountPoint, KEST_ERR_ARGS);
        return -1;
    }
    if (UPDTSyncDevice(kBootDevice) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to sync %s [%m]", KEST_SRC_NAME, __LINE__, kBootDevice);
        return -1;
    }
    return 0;
}

int UPDTCopyBootImage(const char *source, const char *target, UPDT_COPY_MODE mode,
                      const char *device) {
    if (source == nullptr || target == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Not blocking on a FIFO; only a regular file is copied.
    FdHandle in(open(source, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (in.get() < 0 || fstat(in.get(), &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const mode_t permissions = st.st_mode & 0777;
    if (CopyWhole(in.get(), target, permissions, device) == 0) {
        return 0;
    }
    if (errno != ENOSPC || mode != UPDT_COPY_WHOLE_OR_IN_PLACE) {
        return -1;
    }
    syslog(LOG_ERR, "%s:%d no room for [%s] beside the old one, copying it in place", KEST_SRC_NAME,
           __LINE__, target);
    return CopyInPlace(in.get(), target, permissions, device);
}
