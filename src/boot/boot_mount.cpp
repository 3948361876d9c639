#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <syslog.h>

#include <cerrno>

#include "boot/boot.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

namespace {

// Locks taken by successful mounts of this process and not yet given back.
// Callers also unmount after a failed mount; giving back a lock that was never
// taken would raise the semaphore above 1 and let two writers onto the flash.
int heldLocks = 0;

}  // namespace

int KESTBootMountDevice(const char *device, const char *mountPoint) {
    // mkdir -p makes any missing parent. The mount point itself lies in "/tmp",
    // where a planted link would carry the mount onto whatever it names: a
    // link or file there is replaced by our own directory, so the mount lands
    // where it belongs and the update goes on.
    (void)QLIBCProcExec("/bin/mkdir", "-p", mountPoint, nullptr, nullptr);
    if (QLIBCFileDirShared(mountPoint, 0755) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to mkdir.", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (mount(device, mountPoint, "ext2", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno == EBUSY) {
        return -1;
    }
    if (mount(device, mountPoint, "vfat", MS_SILENT, nullptr) == 0) {
        return 0;
    }
    if (errno != EBUSY) {
        syslog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", KEST_SRC_NAME,
               __LINE__, device, mountPoint, errno);
    }
    return -1;
}

int KESTBootMountOp(const char *device, int op) {
    if (device == nullptr) {
        device = kBootDevice;
    }
    if (op == KEST_BOOT_OP_MOUNT) {
        // The flash is mounted even when the lock cannot be had.
        int locked = KESTBootLock();
        if (KESTBootMountDevice(device, kBootMountPoint) != 0) {
            if (locked) {
                KESTBootUnlock();
            }
            return -1;
        }
        if (locked) {
            ++heldLocks;
        }
        return 0;
    }
    // A link planted after a failed mount must not take another file system down.
    umount2(kBootMountPoint, UMOUNT_NOFOLLOW);
    if (heldLocks > 0) {
        --heldLocks;
        KESTBootUnlock();
    }
    return 0;
}

int KESTFactoryMount() {
    return KESTBootMountOp(kFactoryDevice, KEST_BOOT_OP_MOUNT);
}

int KESTFactoryUmount() {
    return KESTBootMountOp(kFactoryDevice, KEST_BOOT_OP_UMOUNT);
}

int KESTBootMount() {
    return KESTBootMountOp(kBootDevice, KEST_BOOT_OP_MOUNT);
}

int KESTBootUmount() {
    return KESTBootMountOp(kBootDevice, KEST_BOOT_OP_UMOUNT);
}

int KESTBootFlushDevice(const char *device) {
    FdHandle fd(open(device, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || ioctl(fd.get(), BLKFLSBUF, 0) != 0) {
        syslog(LOG_ERR, "%s(%d): failed to flush the cached blocks of %s (errno:%d)", KEST_SRC_NAME,
               __LINE__, device, errno);
        return -1;
    }
    return 0;
}
