// Boot device access: the two boot flash partitions, their lock, and the
// installed system partition.
//
// Both flash partitions mount at kBootMountPoint, one at a time, and only
// under the boot-partition lock, which keeps the other services of the
// appliance off the flash: a System V semaphore (kBootSemKey, SEM_UNDO, so a
// dead holder releases it) plus the kernel's install flag. Take lock and mount
// together with KESTBootMount / KESTFactoryMount and give both back with the
// matching KESTBootUmount / KESTFactoryUmount. The installed system partition
// is mounted with common/root_partition.h.
#pragma once

#include <sys/types.h>

#include "common/root_partition.h"

inline constexpr key_t kBootSemKey = 0x9335808;
inline constexpr const char *kInstallFlagPath = "/proc/sys/kernel/kest_install_flag";
inline constexpr const char *kFactoryDevice = "/dev/kestboot1";
inline constexpr const char *kBootDevice = "/dev/kestboot2";
inline constexpr const char *kBootMountPoint = "/tmp/bootmnt";

inline constexpr int KEST_BOOT_OP_MOUNT = 1;
inline constexpr int KEST_BOOT_OP_UMOUNT = 0;

// The lock's semaphore set, created with value 1 by its first user. 1 and
// *semid, or 0.
[[nodiscard]] int KESTBootSemGet(int *semid);
// Gives the semaphore back. 1 or 0.
int KESTBootSemSignal();
// Waits for the semaphore, then raises the install flag. 1 when both are
// held; 0 and nothing held otherwise.
[[nodiscard]] int KESTBootLock();
// Lowers the install flag and signals the semaphore. 1 when the flag was lowered.
int KESTBootUnlock();

// Mounts device at mountPoint as ext2, else as vfat. 0 or -1.
[[nodiscard]] int KESTBootMountDevice(const char *device, const char *mountPoint);
// op KEST_BOOT_OP_MOUNT: lock and mount device (null for kBootDevice) at
// kBootMountPoint, 0 with the lock held or -1 with nothing held. Any other op:
// unmount and give back the lock this process took, 0.
[[nodiscard]] int KESTBootMountOp(const char *device, int op);
[[nodiscard]] int KESTFactoryMount();
int KESTFactoryUmount();
[[nodiscard]] int KESTBootMount();
int KESTBootUmount();

// Writes back and drops the blocks of device that the kernel caches, so that the next
// mount reads what the device holds (BLKFLSBUF). Only for a device nobody has mounted.
// 0, or -1 after logging.
int KESTBootFlushDevice(const char *device);

// Creates path afresh as a file of ours (mode) for a shell command that then writes
// it by name, as root, in a shared directory such as "/tmp": whatever somebody
// planted there is removed, never written through. true, or false after logging.
[[nodiscard]] bool UPDTCreateShellOutput(const char *path, mode_t mode);

// Removes name from the boot partition's root under the lock. 0, -1 when the
// partition cannot be mounted or the name makes no path that fits, or the exit
// status of a failed removal.
[[nodiscard]] int UPDTRemoveBootFile(const char *name);
