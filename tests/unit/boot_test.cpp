// The boot-partition lock and the boot and system partition mounts, with real
// semaphores and loop devices inside a sandboxed appliance (its own IPC and
// mount namespaces, so the host's semaphore and mounts are never touched).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "appliance_sandbox.h"
#include "boot/boot.h"
#include "common/state.h"
#include "lib/disk/disk.h"
#include "lib/volume/volume.h"
#include "private_mounts.h"

using testing_support::MountCount;

namespace {

int SemValue() {
    int id = semget(kBootSemKey, 1, 0);
    return id < 0 ? -100 : semctl(id, 0, GETVAL);
}

int SemWaiters() {
    int id = semget(kBootSemKey, 1, 0);
    return id < 0 ? -100 : semctl(id, 0, GETNCNT);
}

std::string InstallFlag() {
    return testing_support::ReadWholeFile(kInstallFlagPath);
}

// The device mounted at path, or "" when nothing is.
std::string MountedDevice(const char *path) {
    FS_INFO *info = nullptr;
    std::string device;
    if (FSInfoGet(path, &info) == 1 && info != nullptr) {
        device = info->device;
    }
    FSInfoFree(info);
    return device;
}

// Both halves of the lock free, or both held.
void ExpectLockFree() {
    EXPECT_EQ(SemValue(), 1);
    EXPECT_EQ(InstallFlag(), "0");
}

void ExpectLockHeld() {
    EXPECT_EQ(SemValue(), 0);
    EXPECT_EQ(InstallFlag(), "1");
}

// Polls cond for up to ten seconds.
bool Eventually(const std::function<bool()> &cond) {
    for (int i = 0; i < 1000; ++i) {
        if (cond()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

char ReadByte(int fd) {
    char c = 0;
    return read(fd, &c, 1) == 1 ? c : '?';
}

TEST(KESTBootLockTest, FirstUserCreatesTheSetAndBothHalvesMoveTogether) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              EXPECT_EQ(semget(kBootSemKey, 1, 0), -1) << "fresh namespace";
                              int first = -1, second = -2;
                              ASSERT_EQ(KESTBootSemGet(&first), 1);
                              ASSERT_EQ(KESTBootSemGet(&second), 1);
                              EXPECT_EQ(first, second);
                              EXPECT_EQ(KESTBootSemGet(nullptr), 0);
                              semid_ds ds = {};
                              ASSERT_EQ(semctl(first, 0, IPC_STAT, &ds), 0);
                              EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);
                              EXPECT_EQ(ds.sem_nsems, 1u);
                              ExpectLockFree();

                              ASSERT_EQ(KESTBootLock(), 1);
                              ExpectLockHeld();
                              EXPECT_EQ(KESTBootUnlock(), 1);
                              ExpectLockFree();
                          });
}

TEST(KESTBootLockTest, SecondProcessWaitsUntilTheFirstUnlocks) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              int toHolder[2], fromHolder[2], fromWaiter[2];
                              ASSERT_EQ(pipe(toHolder) | pipe(fromHolder) | pipe(fromWaiter), 0);
                              pid_t holder = fork();
                              if (holder == 0) {
                                  (void)!write(fromHolder[1], KESTBootLock() ? "L" : "x", 1);
                                  ReadByte(toHolder[0]);
                                  (void)!write(fromHolder[1], KESTBootUnlock() ? "U" : "x", 1);
                                  _exit(0);
                              }
                              ASSERT_EQ(ReadByte(fromHolder[0]), 'L');
                              ExpectLockHeld();
                              pid_t waiter = fork();
                              if (waiter == 0) {
                                  int locked = KESTBootLock();
                                  (void)!write(fromWaiter[1], locked ? "L" : "x", 1);
                                  _exit(locked && KESTBootUnlock() ? 0 : 1);
                              }
                              EXPECT_TRUE(Eventually([] { return SemWaiters() == 1; }));
                              ASSERT_EQ(fcntl(fromWaiter[0], F_SETFL, O_NONBLOCK), 0);
                              char c;
                              EXPECT_EQ(read(fromWaiter[0], &c, 1), -1) << "waiter got through";
                              ASSERT_EQ(fcntl(fromWaiter[0], F_SETFL, 0), 0);

                              (void)!write(toHolder[1], "go", 1);
                              EXPECT_EQ(ReadByte(fromHolder[0]), 'U');
                              EXPECT_EQ(ReadByte(fromWaiter[0]), 'L');
                              int status = 0;
                              waitpid(holder, &status, 0);
                              waitpid(waiter, &status, 0);
                              EXPECT_EQ(status, 0);
                              ExpectLockFree();
                          });
}

TEST(KESTBootLockTest, KilledHolderDoesNotKeepTheSemaphore) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              int fromHolder[2];
                              ASSERT_EQ(pipe(fromHolder), 0);
                              pid_t holder = fork();
                              if (holder == 0) {
                                  (void)!write(fromHolder[1], KESTBootLock() ? "L" : "x", 1);
                                  pause();
                                  _exit(0);
                              }
                              ASSERT_EQ(ReadByte(fromHolder[0]), 'L');
                              EXPECT_EQ(SemValue(), 0);
                              kill(holder, SIGKILL);
                              int status = 0;
                              waitpid(holder, &status, 0);
                              EXPECT_EQ(SemValue(), 1);
                              EXPECT_EQ(KESTBootLock(), 1);
                              EXPECT_EQ(KESTBootUnlock(), 1);
                          });
}

TEST(KESTBootLockTest, MissingInstallFlagHoldsNothing) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &) {},
        [] {
            SyslogCapture log;
            ASSERT_EQ(unlink(kInstallFlagPath), 0);
            EXPECT_EQ(KESTBootLock(), 0);
            EXPECT_EQ(SemValue(), 1) << "the semaphore was given back";
            EXPECT_EQ(log.Count("failed to open /proc/sys/kernel/kest_install_flag"), 1);
            EXPECT_EQ(log.Last().size(), 1u);
            EXPECT_EQ(KESTBootUnlock(), 0);
        });
}

void BootDevices(Sandbox &box) {
    box.AttachImage("mkfs.ext2 -q -F", 4, kBootDevice);
    box.AttachImage("mkfs.ext2 -q -F", 4, kFactoryDevice);
}

TEST(KESTBootMountOpTest, MountHoldsTheLockUntilUnmount) {
    EXPECT_SANDBOX_PASSES(BootDevices, [] {
        SyslogCapture log;
        ASSERT_EQ(KESTBootMount(), 0);
        EXPECT_EQ(MountedDevice(kBootMountPoint), kBootDevice);
        ExpectLockHeld();
        EXPECT_EQ(KESTBootUmount(), 0);
        EXPECT_EQ(MountedDevice(kBootMountPoint), "");
        ExpectLockFree();

        ASSERT_EQ(KESTFactoryMount(), 0);
        EXPECT_EQ(MountedDevice(kBootMountPoint), kFactoryDevice);
        ExpectLockHeld();
        EXPECT_EQ(KESTFactoryUmount(), 0);
        ExpectLockFree();

        ASSERT_EQ(KESTBootMountOp(nullptr, KEST_BOOT_OP_MOUNT), 0);
        EXPECT_EQ(MountedDevice(kBootMountPoint), kBootDevice);
        EXPECT_EQ(KESTBootMountOp(nullptr, 7), 0);
        ExpectLockFree();
        EXPECT_TRUE(log.Take().empty());
    });
}

TEST(KESTBootMountOpTest, BusyMountPointFailsSilentlyAndReleases) {
    EXPECT_SANDBOX_PASSES(BootDevices, [] {
        ASSERT_EQ(mkdir(kBootMountPoint, 0755), 0);
        ASSERT_EQ(mount(kFactoryDevice, kBootMountPoint, "ext2", 0, nullptr), 0);
        SyslogCapture log;
        EXPECT_EQ(KESTFactoryMount(), -1);
        ExpectLockFree();
        EXPECT_TRUE(log.Take().empty());
        EXPECT_EQ(MountCount(kBootMountPoint), 1);
        umount(kBootMountPoint);
    });
}

TEST(KESTBootMountOpTest, NeitherExt2NorVfatIsLoggedAndReleases) {
    for (const char *mkfs : {static_cast<const char *>(nullptr), "mkfs.vfat"}) {
        EXPECT_SANDBOX_PASSES(
            [mkfs](Sandbox &box) { box.AttachImage(mkfs, 4, kFactoryDevice); },
            [] {
                SyslogCapture log;
                EXPECT_EQ(KESTFactoryMount(), -1);
                ExpectLockFree();
                // The last attempt is vfat: where the kernel has no
                // vfat driver it ends with ENODEV.
                bool vfatDriver = false;
                std::ifstream filesystems("/proc/filesystems");
                for (std::string word; filesystems >> word;) {
                    vfatDriver |= word == "vfat";
                }
                std::string line = std::string("failed to mount boot device ") + kFactoryDevice +
                                   " " + kBootMountPoint +
                                   " (errno:" + std::to_string(vfatDriver ? EINVAL : ENODEV) + ")";
                EXPECT_EQ(log.Count(line), 1);
                EXPECT_EQ(log.Last().size(), 1u);
                // Callers unmount after a failed mount; that must not
                // give back a lock this process does not hold.
                EXPECT_EQ(KESTFactoryUmount(), 0);
                ExpectLockFree();
            })
            << (mkfs ? mkfs : "blank");
    }
}

TEST(KESTBootMountOpTest, MountWithoutTheLockDoesNotReleaseOnUnmount) {
    EXPECT_SANDBOX_PASSES(BootDevices, [] {
        ASSERT_EQ(unlink(kInstallFlagPath), 0);
        ASSERT_EQ(KESTBootMount(), 0);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(KESTBootUmount(), 0);
        EXPECT_EQ(SemValue(), 1);
        EXPECT_EQ(MountedDevice(kBootMountPoint), "");
    });
}

TEST(UPDTRemoveBootFileTest, RemovesUnderTheLock) {
    EXPECT_SANDBOX_PASSES(BootDevices, [] {
        ASSERT_EQ(mount(kBootDevice, "/mnt", "ext2", 0, nullptr), 0);
        std::ofstream("/mnt/stale.tgz") << "old";
        ASSERT_EQ(mkdir("/mnt/dir", 0755), 0);
        std::ofstream("/mnt/dir/inside") << "x";
        ASSERT_EQ(umount("/mnt"), 0);

        SyslogCapture log;
        EXPECT_EQ(UPDTRemoveBootFile("stale.tgz"), 0);
        EXPECT_EQ(UPDTRemoveBootFile("absent"), 0);
        EXPECT_TRUE(log.Take().empty());
        EXPECT_EQ(MountedDevice(kBootMountPoint), "");
        ExpectLockFree();

        // rm -f refuses a directory: its exit status comes back, as from every shell runner.
        EXPECT_EQ(UPDTRemoveBootFile("dir"), 1);
        EXPECT_EQ(log.Count("Failed to remove file:/tmp/bootmnt/dir, Err[1]"), 1);
        ExpectLockFree();

        // A name that makes no path in the buffer fails: it is not taken as absent.
        const std::string longName = "dir/" + std::string(1100, 'x');
        EXPECT_EQ(UPDTRemoveBootFile(longName.c_str()), -1);
        EXPECT_EQ(
            log.Count("Failed to remove " + longName + " from /tmp/bootmnt [0x0100 path_join:"), 1);
        ExpectLockFree();

        ASSERT_EQ(mount(kBootDevice, "/mnt", "ext2", 0, nullptr), 0);
        EXPECT_NE(access("/mnt/stale.tgz", F_OK), 0);
        EXPECT_EQ(access("/mnt/dir/inside", F_OK), 0);
        umount("/mnt");
    });
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              SyslogCapture log;
                              EXPECT_EQ(UPDTRemoveBootFile("zImage"), -1);
                              EXPECT_EQ(log.Count("Failed to mount boot partition"), 1);
                              ExpectLockFree();
                          });
}

TEST(UPDTMountRootPartitionTest, MountsOnceAndUnmounts) {
    EXPECT_SANDBOX_PASSES([](Sandbox &box) { box.AttachImage("mkfs.ext2 -q -F", 4, "/dev/sda1"); },
                          [] {
                              SyslogCapture log;
                              for (bool network : {false, true}) {
                                  networkInstall = network;
                                  ASSERT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
                                  EXPECT_EQ(MountedDevice(kRootMountPoint), "/dev/sda1");
                                  EXPECT_EQ(UPDTMountRootPartition("/dev/sda1"), 0);
                                  EXPECT_EQ(MountCount(kRootMountPoint), 1);
                                  EXPECT_EQ(log.Count("already mounted. dev=/dev/sda1, "
                                                      "path=/tmpRoot"),
                                            1);
                                  EXPECT_EQ(UPDTUmount(kRootMountPoint), 0);
                                  EXPECT_EQ(MountCount(kRootMountPoint), 0);
                                  EXPECT_NE(UPDTUmount(kRootMountPoint), 0);
                              }
                              int status = UPDTMountRootPartition("/dev/sdx9");
                              EXPECT_NE(status, 0);
                              EXPECT_EQ(log.Count("mount root partition failed. "
                                                  "devPath=/dev/sdx9, path=/tmpRoot"),
                                        1);
                              EXPECT_EQ(MountCount(kRootMountPoint), 0);
                          });
}

TEST(UPDTGetSysDevicePathTest, RaidOrFirstDisk) {
    for (const char *raid : {"yes", "no"}) {
        EXPECT_SANDBOX_PASSES(
            [raid](Sandbox &box) {
                box.WriteFile("/etc.defaults/kestinfo.conf",
                              std::string("supportraid=\"") + raid + "\"\n");
            },
            [raid] {
                char path[32];
                ASSERT_EQ(UPDTGetSysDevicePath(path, sizeof(path)), 0);
                EXPECT_STREQ(path, std::string(raid) == "yes" ? "/dev/md0" : "/dev/sda1");
                char small[5];
                ASSERT_EQ(UPDTGetSysDevicePath(small, sizeof(small)), 0);
                EXPECT_EQ(strlen(small), 4u);
                EXPECT_EQ(UPDTGetSysDevicePath(nullptr, 32), -1);
                EXPECT_EQ(UPDTGetSysDevicePath(path, 0), -1);
            })
            << raid;
    }
}

}  // namespace
