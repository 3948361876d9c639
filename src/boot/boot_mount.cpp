#include <sys/mount.h>
#include <syslog.h>

#include <cerrno>

#include "boot/boot.h"
#include "lib/error/error.h"
#include "lib/proc/proc.h"

namespace {

// Locks taken by successful mounts of this process and not yet given back.
// Callers also unmount after a failed mount; giving back a lock that was never
// taken would raise the semaphore above 1 and let two writers onto the flash.
int heldLocks = 0;

}  // namespace

int KESTBootMountDevice(const char *device, const char *mountPoint) {
    if (QLIBCProcExec("/bin/mkdir", "-p", mountPoint, nullptr, nullptr) != 0) {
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
    umount(kBootMountPoint);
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
