#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "checks/version.h"
#include "checks/version_text.h"
#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/path/path.h"

namespace {

// Capacities of the raw texts, terminator included.
constexpr size_t kMajorSize = 5;
constexpr size_t kMinorSize = 5;
constexpr size_t kBuildPhaseSize = 17;
constexpr size_t kBuildNumberSize = 9;

struct SysVersionTexts {
    char major[kMajorSize];
    char minor[kMinorSize];
    char buildPhase[kBuildPhaseSize];
    char productVersion[kVersionProductSize];
    char buildNumber[kBuildNumberSize];
};

// Reads the version keys of path; false (already logged) at the first one missing.
bool ReadSysVersionTexts(const char *path, SysVersionTexts *texts) {
    if (QLIBCFileGetKeyValue(path, "majorversion", texts->major, sizeof texts->major, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read major version in %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    if (QLIBCFileGetKeyValue(path, "minorversion", texts->minor, sizeof texts->minor, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read minor version in %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    if (QLIBCFileGetKeyValue(path, "buildphase", texts->buildPhase, sizeof texts->buildPhase, 0) <=
        0) {
        syslog(LOG_ERR, "%s:%d fail to read buildphase in %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    // Older systems carry no product version; only a broken key is worth a line.
    if (QLIBCFileGetKeyValue(path, "productversion", texts->productVersion,
                             sizeof texts->productVersion, 0) < 0) {
        syslog(LOG_ERR, "%s:%d fail to read porduct version in %s", KEST_SRC_NAME, __LINE__, path);
        texts->productVersion[0] = '\0';
    }
    if (QLIBCFileGetKeyValue(path, "buildnumber", texts->buildNumber, sizeof texts->buildNumber,
                             0) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read buildnumber in %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    return true;
}

}  // namespace

int UPDTGetSysInfo(const char *root, UPDT_SYS_INFO *info, int32_t *resultCode) {
    if (root == nullptr || info == nullptr || resultCode == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    char path[128];
    // A cut path could name another file; it fails like a missing one.
    bool pathFits = QLIBCPathJoin(path, sizeof path, root, "etc.defaults/kestinfo.conf");
    char unique[kVersionUniqueSize] = {};
    if (!pathFits || QLIBCFileGetKeyValue(path, "unique", unique, sizeof unique, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d fail to read company in %s", KEST_SRC_NAME, __LINE__, path);
        *resultCode = kResultSysUnique;
        return -1;
    }
    char osName[kVersionOsNameSize] = {};
    if (QLIBCFileGetKeyValue(path, "os_name", osName, sizeof osName, 0) <= 0) {
        std::snprintf(osName, sizeof osName, "%s", "ORSA");
    }

    pathFits = QLIBCPathJoin(path, sizeof path, root, "etc.defaults/VERSION");
    SysVersionTexts texts = {};
    if (!pathFits) {
        syslog(LOG_ERR, "%s:%d fail to read major version in %s", KEST_SRC_NAME, __LINE__, path);
        *resultCode = kResultSysVersion;
        return -1;
    }
    if (!ReadSysVersionTexts(path, &texts)) {
        *resultCode = kResultSysVersion;
        return -1;
    }

    info->major = UPDTVersionTextToInt32(texts.major);
    info->minor = UPDTVersionTextToInt32(texts.minor);
    info->buildNumber = UPDTVersionTextToInt32(texts.buildNumber);
    info->buildPhase = UPDTVersionTextToInt32(texts.buildPhase);
    info->versionNumber = UPDTVersionNumber(info->major, info->minor);
    std::snprintf(info->unique, sizeof info->unique, "%s", unique);
    std::snprintf(info->osName, sizeof info->osName, "%s", osName);
    std::snprintf(info->productVersion, sizeof info->productVersion, "%s", texts.productVersion);

    if (info->buildNumber == 0 || info->versionNumber <= 99) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of system in [%s]: %s, %s, %s",
               KEST_SRC_NAME, __LINE__, root, texts.buildNumber, texts.major, texts.minor);
        *resultCode = kResultSysVersion;
        return -1;
    }
    return 0;
}
