#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "checks/compat.h"
#include "checks/compat_steps.h"
#include "checks/version.h"
#include "lib/conf/conf.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"
#include "lib/service/service.h"
#include "lib/volume/volume.h"

namespace {

constexpr int32_t kMinimumBuild = 7320;
constexpr int32_t kClusterLdapBuildLimit = 15016;
constexpr uint64_t kAlmostFullBytes = 104857600;
constexpr int kTextSize = kCompatTextSize;
constexpr int kReasonSize = 8192;
constexpr int kSectionListSize = 1024;
constexpr const char *kPackageTool = "/usr/kest/bin/kestpkg";
constexpr const char *kClusterOnlyPackage = "Gloamhold";
constexpr const char *kLdapService = "ldap-server";
constexpr const char *kSkipDrMarker = "/tmp/.skip_dr_upgrade_check";
constexpr const char *kLunTables[] = {"@iSCSITrg/iscsi_lun.conf", "@iSCSI/LUN/iscsi_lun.conf"};

// 1 when a LUN table of the volume holds a LUN, 0 when none does, -1 without memory.
int HasLuns(const char *mountPoint) {
    for (const char *table : kLunTables) {
        char path[1024];
        if (!QLIBCPathJoin(path, sizeof path, mountPoint, table) || !QLIBCFileIsRegular(path)) {
            continue;
        }
        ListHandle sections(QLIBCSzListAlloc(kSectionListSize));
        if (!sections) {
            syslog(LOG_ERR, "%s:%d Failed to allocate memory for list. " KEST_ERR_FMT,
                   KEST_SRC_NAME, __LINE__, KEST_ERR_ARGS);
            return -1;
        }
        if (QLIBCFileEnumSection(path, sections.out()) > 0) {
            return 1;
        }
    }
    return 0;
}

// The running system's record; false (logged) when it cannot be read.
bool ReadSysInfo(UPDT_SYS_INFO *sys) {
    int32_t code = 0;
    if (UPDTGetSysInfo("/", sys, &code) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get system info, errorNum = %d", KEST_SRC_NAME, __LINE__,
               code);
        return false;
    }
    return true;
}

}  // namespace

int UPDTCompatCheckMinimumBuild(const CompatRun &run) {
    UPDT_SYS_INFO sys = {};
    if (!ReadSysInfo(&sys)) {
        syslog(LOG_ERR, "%s:%d Failed to parse version to update", KEST_SRC_NAME, __LINE__);
        return kCompatShow;
    }
    if (sys.buildNumber > kMinimumBuild) {
        return kCompatGoOn;
    }
    syslog(LOG_ERR, "%s:%d orgORSAVersion=%d", KEST_SRC_NAME, __LINE__, sys.versionNumber);
    char text[kTextSize];
    UPDTCompatCatalogueText(run.catalogue, "not_enough_version", text, sizeof text);
    char version[128];
    UPDTCompatFormat(version, sizeof version, "%s %s", sys.osName,
                     UPDTCompatStepVersion(sys.versionNumber, sys.buildNumber));
    char reason[kReasonSize];
    UPDTCompatFillText(text, version, reason, sizeof reason);
    UPDTCompatBlock(reason);
    if (reason[0] == '\0') {
        // Without the catalogue's text there is nothing to tell; the informing
        // checks will overwrite the result.
        return kCompatGoOn;
    }
    syslog(LOG_ERR, "%s:%d Version not enough", KEST_SRC_NAME, __LINE__);
    return kCompatShow;
}

int UPDTCompatCheckIscsiVolumes(const CompatRun &run) {
    Handle<VOLUME_INFO, KESTVolumeInfoFree> volumes(
        KESTVolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT, 0));
    for (const VOLUME_INFO *volume = volumes.get(); volume != nullptr; volume = volume->next) {
        if (volume->available > kAlmostFullBytes) {
            continue;
        }
        const int luns = HasLuns(volume->mountPoint);
        if (luns == 0) {
            continue;
        }
        if (luns > 0) {
            syslog(LOG_ERR, "%s:%d Out of free space for iSCSI LUN updater. root path: %s",
                   KEST_SRC_NAME, __LINE__, volume->mountPoint);
            char text[kTextSize];
            UPDTCompatCatalogueText(run.catalogue, "full_volume_desc", text, sizeof text);
            char reason[kTextSize];
            UPDTCompatFormat(reason, sizeof reason, "%s<br>[%.31s]", text, volume->mountPoint);
            UPDTCompatBlock(reason);
        }
        syslog(LOG_ERR, "%s:%d Failed to pass free volume space hard check for iSCSI LUN updater.",
               KEST_SRC_NAME, __LINE__);
        return kCompatShow;
    }
    return kCompatGoOn;
}

int UPDTCompatCheckClusterLdap(const CompatRun &run) {
    if (!QLIBCHaIsRunning()) {
        return kCompatGoOn;
    }
    UPDT_SYS_INFO sys = {};
    if (!ReadSysInfo(&sys)) {
        syslog(LOG_ERR, "%s:%d Failed to check ldap server enable state.", KEST_SRC_NAME, __LINE__);
        return kCompatShow;
    }
    if (sys.buildNumber > kClusterLdapBuildLimit || KESTServiceIsEnabled(kLdapService) != 1) {
        return kCompatGoOn;
    }
    char reason[kReasonSize];
    UPDTCompatCatalogueLine(run.catalogue, "ldap_with_qha_desc", reason, sizeof reason);
    UPDTCompatBlock(reason);
    syslog(LOG_ERR, "%s:%d Failed to check ldap server enable state.", KEST_SRC_NAME, __LINE__);
    return kCompatShow;
}

int UPDTCompatCheckClusterPackage(const CompatRun &run) {
    if (!QLIBCHaIsRunning()) {
        return kCompatGoOn;
    }
    char installed[kTextSize] = {};
    if (QLIBCProcExec(kPackageTool, "version", kClusterOnlyPackage, nullptr, nullptr) == 0) {
        UPDTCompatFormat(installed, sizeof installed, "%s", kClusterOnlyPackage);
    }
    if (installed[0] == '\0') {
        return kCompatGoOn;
    }
    char text[kTextSize];
    UPDTCompatCatalogueText(run.catalogue, "not_supported_pkg_for_qha", text, sizeof text);
    char reason[kTextSize];
    UPDTCompatFillText(text, installed, reason, sizeof reason);
    UPDTCompatBlock(reason);
    syslog(LOG_ERR, "%s:%d Failed to check if any conflict pkg exists.", KEST_SRC_NAME, __LINE__);
    return kCompatShow;
}

int UPDTCompatCheckDisasterRecovery(const CompatRun &run) {
    if (KESTConfSystemDrRunning() != 1 || access(kSkipDrMarker, F_OK) == 0) {
        return kCompatGoOn;
    }
    char reason[kReasonSize];
    UPDTCompatCatalogueLine(run.catalogue, "block_new_orsa_dr_desc", reason, sizeof reason);
    UPDTCompatBlock(reason);
    syslog(LOG_ERR, "%s:%d Failed to upgrade due to some reason in Q4DR.", KEST_SRC_NAME, __LINE__);
    return kCompatShow;
}
