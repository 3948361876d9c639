#include <syslog.h>

#include <cstdio>

#include "checks/version.h"
#include "common/report.h"
#include "lib/error/error.h"

namespace {

// Systems up to this build cannot take the update directly.
constexpr int32_t kLastBuildNeedingStep = 7320;

// The intermediate version a too-old system must be brought to first.
const char *SteppingSentence(const UPDT_SYS_INFO &sys) {
    if (sys.versionNumber <= 200) {
        return "Please upgrade to ORSA 2.1 first.";
    }
    if (sys.versionNumber <= 402) {
        return "Please upgrade to ORSA 4.3 first.";
    }
    if (sys.versionNumber <= 499) {
        return "Please upgrade to ORSA 5.0 first.";
    }
    if (sys.buildNumber <= 5564) {
        return "Please upgrade to ORSA 5.2-5565 first.";
    }
    return "Please upgrade to ORSA 6.0-7321 first.";
}

void TellUserToStep(const UPDT_SYS_INFO &sys) {
    syslog(LOG_ERR, "%s:%d orgORSAVersion=%d", KEST_SRC_NAME, __LINE__, sys.versionNumber);
    // The refusal stands even when the user interface cannot be told why.
    if (UPDTMessageSet(SteppingSentence(sys)) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to QLIBCFileSetKeyValue" KEST_ERR_FMT, KEST_SRC_NAME,
               __LINE__, KEST_ERR_ARGS);
    }
}

void LogAcceptedPath(const UPDT_SYS_INFO &sys, const UPDT_PATCH_INFO &patch) {
    char text[1024];
    if (sys.productVersion[0] != '\0') {
        std::snprintf(text, sizeof text, "Upgrade from version %s.%d to version %s.%d",
                      sys.productVersion, sys.buildNumber, patch.productVersion, patch.buildNumber);
    } else {
        std::snprintf(text, sizeof text, "Upgrade from version %d.%d.%d.%d to version %s.%d",
                      sys.major, sys.minor, sys.buildPhase, sys.buildNumber, patch.productVersion,
                      patch.buildNumber);
    }
    UPDTLogWrite(text);
}

}  // namespace

int UPDTCheckUpgradePath(const UPDT_SYS_INFO *sys, const UPDT_PATCH_INFO *patch, int networkInstall,
                         int allowSameBuild, int32_t *resultCode) {
    if (sys == nullptr || patch == nullptr || resultCode == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (sys->major < 2 || patch->major < 2) {
        syslog(LOG_ERR, "%s:%d orgMajorVersion=%d, patch version: %d", KEST_SRC_NAME, __LINE__,
               sys->major, patch->major);
        *resultCode = kResultMajorTooOld;
        return -1;
    }
    // The installer environment may lay any version over the disks.
    if (!networkInstall && sys->buildNumber <= kLastBuildNeedingStep) {
        TellUserToStep(*sys);
        *resultCode = kResultNeedsStepping;
        return -1;
    }
    syslog(LOG_ERR, "%s:%d orgBuildNumber = %d, newBuildNumber=%d", KEST_SRC_NAME, __LINE__,
           sys->buildNumber, patch->buildNumber);
    const bool sameBuildAllowed = networkInstall || allowSameBuild;
    const bool newEnough = sameBuildAllowed ? patch->buildNumber >= sys->buildNumber
                                            : patch->buildNumber > sys->buildNumber;
    if (!newEnough) {
        *resultCode = kResultNotNewer;
        return -1;
    }
    LogAcceptedPath(*sys, *patch);
    return 0;
}
