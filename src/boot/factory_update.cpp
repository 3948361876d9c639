#include <syslog.h>

#include <string>

#include "boot/boot.h"
#include "boot/factory.h"
#include "lib/error/error.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

namespace {

constexpr int kTries = 5;

// One try of the group's special update: the update's ramdisk, kernel and GRUB
// configuration onto the factory partition.
bool CopyFactoryFiles() {
    if (KESTFactoryMount() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mount factory partition", KEST_SRC_NAME, __LINE__);
        return false;
    }
    struct Copy {
        const char *name;
        const char *targetDir;
    };
    static constexpr Copy kCopies[] = {{"rd.gz", ""}, {"zImage", ""}, {kGrubConf, kGrubDir}};
    for (const Copy &copy : kCopies) {
        char target[128];
        if (!QLIBCPathJoin(target, sizeof target, kBootMountPoint,
                           std::string(copy.targetDir) + copy.name)) {
            syslog(LOG_ERR, "%s:%d Failed to copy %s to %s/%s%s " KEST_ERR_FMT, KEST_SRC_NAME,
                   __LINE__, copy.name, kBootMountPoint, copy.targetDir, copy.name, KEST_ERR_ARGS);
            return false;
        }
        if (QLIBCProcExecl("/bin/cp", QLIBC_PROC_FORK_KEEP_CWD, "-af", copy.name, target,
                           nullptr) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to update %s on kestboot1", KEST_SRC_NAME, __LINE__,
                   copy.name);
            return false;
        }
    }
    return true;
}

}  // namespace

int UPDTFactoryUpdate() {
    int result = -1;
    for (int retry = 0; retry < kTries; ++retry) {
        result = UPDTGrubUpdate();
        if (result == 0) {
            break;
        }
        syslog(LOG_INFO, "%s:%d failed to update factory partition, retry %d", KEST_SRC_NAME,
               __LINE__, retry);
    }
    KESTFactoryUmount();
    return result;
}

int UPDTSpecialFactoryUpdate() {
    for (int retry = 0; retry < kTries; ++retry) {
        const bool copied = CopyFactoryFiles();
        KESTFactoryUmount();
        if (copied) {
            return 0;
        }
        syslog(LOG_INFO, "%s:%d failed to specially update factory partition, retry %d",
               KEST_SRC_NAME, __LINE__, retry);
    }
    syslog(LOG_ERR, "%s:%d fail to specially upgrade factory partition", KEST_SRC_NAME, __LINE__);
    return -1;
}
