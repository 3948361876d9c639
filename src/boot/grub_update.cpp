#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "boot/boot.h"
#include "boot/factory.h"
#include "boot/flash.h"
#include "common/execute.h"
#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/path/path.h"

namespace {

constexpr long kVersionUnknown = 9999;  // the factory partition's version cannot be learned
constexpr long kNoGrubConf = 15231;     // the update brings no configuration to install
constexpr long kNewVersionUnknown = -1;
constexpr long kLastForcedBuild = 15230;  // systems up to this build always get the update's
constexpr const char *kGrubVersionKey = "GRUB_VERSION";
constexpr const char *kSystemVersionPath = "/etc.defaults/VERSION";
// grep's line of the configuration, kept apart from the boot partition's collection.
constexpr const char *kChecksumScratch = "/tmp/checksum.kest.boot1";

// A GRUB version from a file counts only from 1 to 99.
bool ReadGrubVersion(const char *path, long *version) {
    char text[1024];
    if (QLIBCFileGetKeyValue(path, kGrubVersionKey, text, sizeof text, 0) <= 0) {
        return false;
    }
    const long value = std::strtol(text, nullptr, 10);
    *version = value >= 1 && value <= 99 ? value : -1;
    return true;
}

// The version on the factory partition, which receives the update's version file
// when it has none.
long FactoryGrubVersion() {
    if (KESTFactoryMount() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mount factory partition", KEST_SRC_NAME, __LINE__);
        KESTFactoryUmount();
        return kVersionUnknown;
    }
    char path[128];
    if (!QLIBCPathJoin(path, sizeof path, kBootMountPoint, kGrubVersionFile)) {
        syslog(LOG_ERR, "%s:%d Failed to read %s/%s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               kBootMountPoint, kGrubVersionFile, KEST_ERR_ARGS);
        KESTFactoryUmount();
        return kVersionUnknown;
    }
    long version = kVersionUnknown;
    bool readable = true;
    if (access(path, F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d GRUB version file %s does not exist", KEST_SRC_NAME, __LINE__, path);
        if (access(kGrubVersionFile, F_OK) == 0) {
            (void)UPDTShellStatusf("cp -af %s %s", UPDTShellWord(kGrubVersionFile).c_str(),
                                   UPDTShellWord(path).c_str());
        } else {
            syslog(LOG_ERR, "%s:%d new GRUB version file does not exist", KEST_SRC_NAME, __LINE__);
            readable = false;
        }
    }
    if (readable) {
        if (!ReadGrubVersion(path, &version)) {
            syslog(LOG_ERR, "%s:%d Failed to get old GRUB version", KEST_SRC_NAME, __LINE__);
            version = kVersionUnknown;
        } else if (version < 0) {
            version = kVersionUnknown;
        }
    }
    KESTFactoryUmount();
    return version;
}

long UpdateGrubVersion() {
    if (access(kGrubVersionFile, F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d GRUB version file does not exist", KEST_SRC_NAME, __LINE__);
        return kNewVersionUnknown;
    }
    long version = kNewVersionUnknown;
    if (!ReadGrubVersion(kGrubVersionFile, &version)) {
        syslog(LOG_ERR, "%s:%d Failed to get build number", KEST_SRC_NAME, __LINE__);
        return kNewVersionUnknown;
    }
    return version;
}

// With the factory partition mounted: the update's configuration into boot/grub/,
// only when the update's checksum file vouches for it.
int ReplaceGrubConf() {
    if (!UPDTCreateShellOutput(kChecksumScratch, 0600)) {
        return -1;
    }
    int status = UPDTShellStatusf("/bin/grep -i %s %s > %s", UPDTShellWord(kGrubConf).c_str(),
                                  UPDTShellWord(kChecksumFile).c_str(),
                                  UPDTShellWord(kChecksumScratch).c_str());
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get checksum of %s, Error[%d]", KEST_SRC_NAME, __LINE__,
               kGrubConf, status);
        return -1;
    }
    char dir[128];
    if (!QLIBCPathJoin(dir, sizeof dir, kBootMountPoint, kGrubDir)) {
        syslog(LOG_ERR, "%s:%d Failed to copy %s to %s/%s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               kGrubConf, kBootMountPoint, kGrubDir, KEST_ERR_ARGS);
        return -1;
    }
    (void)UPDTShellStatusf("/bin/mkdir -p %s", UPDTShellWord(dir).c_str());
    status = UPDTShellStatusf("/bin/cp -af %s %s", UPDTShellWord(kGrubConf).c_str(),
                              UPDTShellWord(dir).c_str());
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to update GRUB, Error[%d]", KEST_SRC_NAME, __LINE__, status);
        return -1;
    }
    return 0;
}

}  // namespace

int UPDTGrubUpdate() {
    long oldVersion = 0;
    if (access(kGrubConf, F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d GRUB upgrade needed file %s does not exist", KEST_SRC_NAME, __LINE__,
               kGrubConf);
        oldVersion = kNoGrubConf;
    }
    char hwVersion[32];
    if (UPDTGetHwVersion(hwVersion, sizeof hwVersion) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get HW version", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    char build[1024];
    if (QLIBCFileGetKeyValue(kSystemVersionPath, "buildnumber", build, sizeof build, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get build number", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    if (oldVersion == 0) {
        oldVersion = FactoryGrubVersion();
    }
    const long newVersion = UpdateGrubVersion();
    const long buildNumber = std::strtol(build, nullptr, 10);
    if (KESTFactoryMount() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mount factory partition", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    int result = 0;
    if (buildNumber <= kLastForcedBuild || oldVersion < newVersion) {
        result = ReplaceGrubConf();
    }
    KESTFactoryUmount();
    return result;
}
