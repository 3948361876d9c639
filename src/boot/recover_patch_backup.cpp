#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

#include "boot/boot.h"
#include "boot/recover_patch.h"
#include "common/execute.h"
#include "common/root_partition.h"
#include "lib/disk/disk.h"
#include "lib/error/error.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kChecksumName = "checksum.kest";
constexpr size_t kDevicePathSize = 32;

// Low space is only reported: the copies themselves say whether it was enough.
void EstimateSpace(const struct statfs &fs, char (*names)[kPathInfoNameSize], int count) {
    long long left = static_cast<long long>(fs.f_bsize) * static_cast<long long>(fs.f_bavail);
    for (int i = 0; i < count; ++i) {
        struct stat info = {};
        if (stat(names[i], &info) != 0) {
            syslog(LOG_ERR, "%s:%d can't stat file %s", KEST_SRC_NAME, __LINE__, names[i]);
            break;
        }
        left -= static_cast<long long>(info.st_blocks) * 512;
    }
    if (left < 0) {
        syslog(LOG_ERR, "%s:%d not enough space.", KEST_SRC_NAME, __LINE__);
    }
}

// Replaces the target directory by an empty one. False when it cannot be made.
bool RecreateTarget() {
    const std::string target = UPDTShellWord(kRecoverPatchDir);
    int status = UPDTShellStatusf("/bin/rm -rf %s", target.c_str());
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d fail to clear kest boot folder (%s). WEXITSTATUS()=%d",
               KEST_SRC_NAME, __LINE__, kRecoverPatchDir, status);
    }
    status = UPDTShellStatusf("/bin/mkdir -p -m 0755 %s", target.c_str());
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d fail to create kest boot folder (%s). WEXITSTATUS()=%d",
               KEST_SRC_NAME, __LINE__, kRecoverPatchDir, status);
        syslog(LOG_ERR, "%s:%d fail to make kest boot folder (%s).", KEST_SRC_NAME, __LINE__,
               kRecoverPatchDir);
        return false;
    }
    return true;
}

// Appends the lines of the update's checksum file that name `name` (a pattern, in
// any letter case) to the collected lines. grep's answer: 0 when a line was found
// and kept.
int CollectChecksumLines(const char *name) {
    // "-e" and one shell word: a name is never an option or shell text.
    return UPDTShellStatusf("/bin/grep -i -e %s %s >> %s", UPDTShellWord(name).c_str(),
                            UPDTShellWord(kChecksumName).c_str(),
                            UPDTShellWord(kRecoverChecksumLines).c_str());
}

// Copies every listed entry and collects its checksum lines. The last lookup's status:
// 0 only when every entry was copied and found in the update's checksum file.
int CopyEntries(char (*names)[kPathInfoNameSize], int count) {
    int lookup = -1;
    for (int i = 0; i < count; ++i) {
        if (QLIBCProcExecl("/bin/cp", QLIBC_PROC_FORK_KEEP_CWD, "-rf", "--", names[i],
                           kRecoverPatchDir, nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d fail to backup image files. file(%s), to path(%s)",
                   KEST_SRC_NAME, __LINE__, names[i], kRecoverPatchDir);
            // A patch without this file would be reported good and fail when needed.
            return -1;
        }
        lookup = CollectChecksumLines(names[i]);
        if (lookup != 0) {
            syslog(LOG_ERR, "%s:%d failed to get checksum, file(%s), Error[%d]", KEST_SRC_NAME,
                   __LINE__, names[i], lookup);
            return lookup;
        }
    }
    return lookup;
}

bool InstallChecksumFile() {
    char target[512];
    if (!QLIBCPathJoin(target, sizeof target, kRecoverPatchDir, kChecksumName) ||
        QLIBCProcExecl("/bin/cp", QLIBC_PROC_FORK_KEEP_CWD, "-af", kRecoverChecksumLines, target,
                       nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d failed to update recover patch checksum", KEST_SRC_NAME, __LINE__);
        return false;
    }
    return true;
}

// The copies into the mounted system partition. 0 or -1.
int WritePatch(const struct statfs &fs, char (*names)[kPathInfoNameSize], int count) {
    EstimateSpace(fs, names, count);
    if (!RecreateTarget()) {
        return -1;
    }
    const int lookup =
        UPDTCreateShellOutput(kRecoverChecksumLines, 0644) ? CopyEntries(names, count) : -1;
    if (lookup != 0 || !InstallChecksumFile()) {
        syslog(LOG_ERR, "%s:%d fail to back up image to %s", KEST_SRC_NAME, __LINE__,
               kRecoverPatchDir);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d successfully backup image for System Migration in path (%s).",
           KEST_SRC_NAME, __LINE__, kRecoverPatchDir);
    return 0;
}

// Lists the entries and mounts the system partition; the copies follow. 0 or -1.
int Backup() {
    static char names[kPathInfoCapacity / kPathInfoNameSize][kPathInfoNameSize];
    int count = 0;
    if (UPDTGetPathInfo(".", names, sizeof names, &count) != 0) {
        syslog(LOG_ERR, "%s:%d fail to get system patch file names", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    char device[kDevicePathSize] = {};
    if (UPDTGetSysDevicePath(device, sizeof device) != 0 || UPDTMountRootPartition(device) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", KEST_SRC_NAME, __LINE__,
               kRootMountPoint);
        return -1;
    }
    struct statfs fs = {};
    if (statfs(kRootMountPoint, &fs) != 0) {
        syslog(LOG_ERR, "%s:%d failed to statfs %s", KEST_SRC_NAME, __LINE__, kRootMountPoint);
        syslog(LOG_ERR, "%s:%d not enough space for backup kest image.", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    return WritePatch(fs, names, count);
}

}  // namespace

int UPDTBackupRecoverPatch() {
    const int result = Backup();
    // Also when nothing was mounted: a stale mount of an earlier step must not stay.
    UPDTUmount(kRootMountPoint);
    return result;
}
