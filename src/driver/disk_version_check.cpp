#include <syslog.h>

#include <cstdint>

#include "boot/boot.h"
#include "checks/version.h"
#include "common/state.h"
#include "driver/modes.h"
#include "lib/disk/disk.h"
#include "lib/error/error.h"

namespace {

constexpr int kResultNoRootPartition = 5;
constexpr size_t kDevicePathSize = 32;

// Result of comparing the installed system under kRootMountPoint with the update in dir.
int CompareWithInstalled(const char *dir) {
    UPDT_SYS_INFO sys = {};
    int32_t result = 0;
    if (UPDTGetSysInfo(kRootMountPoint, &sys, &result) != 0) {
        // Nothing usable installed: any update may go on the disk.
        return 0;
    }
    UPDT_PATCH_INFO patch = {};
    result = 0;
    // A refusal must never read as the 0 of an accepted update.
    if (UPDTGetPatchInfo(dir, &patch, &result) != 0) {
        return result != 0 ? result : kResultPatchVersion;
    }
    if (UPDTCheckUpgradePath(&sys, &patch, networkInstall, 1, &result) != 0) {
        return result != 0 ? result : -1;
    }
    return 0;
}

}  // namespace

int UPDTCheckDiskVersion(const char *dir) {
    char device[kDevicePathSize] = {};
    if (UPDTGetSysDevicePath(device, sizeof(device)) != 0 || UPDTMountRootPartition(device) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", KEST_SRC_NAME, __LINE__,
               kRootMountPoint);
        return kResultNoRootPartition;
    }
    int result = CompareWithInstalled(dir);
    UPDTUmount(kRootMountPoint);
    return result;
}
