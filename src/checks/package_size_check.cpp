#include <syslog.h>

#include <cstring>

#include "checks/capacity.h"
#include "common/report.h"
#include "common/root_partition.h"
#include "common/state.h"
#include "lib/disk/disk.h"
#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"

namespace {

constexpr const char *kSysPartitionSentence =
    "System volume is insufficient to extract upgrade patch, please backup all files and "
    "restore to factory default.";
constexpr size_t kDevicePathSize = 32;

void LeaveSysPartitionSentence() {
    if (UPDTMessageSet(kSysPartitionSentence) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to QLIBCFileSetKeyValue" KEST_ERR_FMT, KEST_SRC_NAME,
               __LINE__, KEST_ERR_ARGS);
    }
}

// A refusal whose code was not stored must never read as the 0 of a pass.
int32_t Refusal(int32_t code, int32_t fallback) {
    return code != 0 ? code : fallback;
}

// The checks against the running system, in their order.
int32_t CheckRunningSystem(int networkInstall, const UPDT_PATCH_INFO &patch) {
    if (!UPDTCheckSysPartitionSize(patch.extractSize)) {
        LeaveSysPartitionSentence();
        return kResultTooSmall;
    }
    UPDT_SYS_INFO sys = {};
    int32_t code = 0;
    if (UPDTGetSysInfo("/", &sys, &code) != 0) {
        return Refusal(code, kResultSysVersion);
    }
    code = 0;
    if (UPDTCheckUpgradePath(&sys, &patch, networkInstall, 0, &code) != 0) {
        return Refusal(code, kResultNotNewer);
    }
    if (std::strncmp(sys.unique, patch.unique, 128) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", KEST_SRC_NAME, __LINE__,
               sys.unique, patch.unique);
        return kResultOtherModel;
    }
    if (sys.buildNumber <= kVolumeCheckBuildLimit &&
        UPDTCheckVolumeCapacity(patch.packageExtractSize) != 0) {
        return kResultTooSmall;
    }
    return 0;
}

// The installer's second pass: the update must also follow the system on the disks.
int32_t CheckInstalledSystem(int networkInstall, const UPDT_PATCH_INFO &patch) {
    char device[kDevicePathSize] = {};
    if (UPDTGetSysDevicePath(device, sizeof device) != 0 || UPDTMountRootPartition(device) != 0) {
        syslog(LOG_ERR, "%s:%d fail to mount root partition at %s", KEST_SRC_NAME, __LINE__,
               kRootMountPoint);
        return kResultNoRoot;
    }
    UPDT_SYS_INFO installed = {};
    int32_t code = 0;
    if (UPDTGetSysInfo(kRootMountPoint, &installed, &code) != 0) {
        // Nothing readable on the disks: there is no installed system to follow.
        return 0;
    }
    code = 0;
    if (UPDTCheckUpgradePath(&installed, &patch, networkInstall, 1, &code) != 0) {
        return Refusal(code, kResultNotNewer);
    }
    return 0;
}

}  // namespace

int32_t CheckPackageSize(int networkInstall, UPDT_PATCH_INFO *patchInfo) {
    if (patchInfo == nullptr) {
        return kResultPatchVersion;
    }
    *patchInfo = {};
    int32_t code = 0;
    if (UPDTGetPatchInfo(updateDir, patchInfo, &code) != 0) {
        return Refusal(code, kResultPatchVersion);
    }
    int32_t result = CheckRunningSystem(networkInstall, *patchInfo);
    if (result == 0 && networkInstall) {
        result = CheckInstalledSystem(networkInstall, *patchInfo);
    }
    if (networkInstall) {
        UPDTUmount(kRootMountPoint);
    }
    return result;
}
