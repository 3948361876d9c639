#include <libgen.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checks/compat.h"
#include "checks/compat_steps.h"
#include "checks/guest.h"
#include "common/state.h"
#include "lib/conf/conf.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"
#include "lib/path/path.h"

namespace {

int GuestResult(int guest) {
    switch (guest) {
        case kGuestHostTooOld:
            return kCompatGuestHostTooOld;
        case kGuestPackageTooOld:
            return kCompatGuestPackageTooOld;
        default:
            return kCompatGuestCheckFailed;
    }
}

int RunSteps(const CompatRun &run) {
    if (KESTConfIsVmPlatform() == 1) {
        const int guest = UPDTCheckGuestHost();
        if (guest != kGuestHostOk) {
            syslog(LOG_ERR, "%s:%d vorsa related check fail.", KEST_SRC_NAME, __LINE__);
            return GuestResult(guest);
        }
    }
    // The first blocking finding is the only one the user sees.
    int (*const blocking[])(const CompatRun &) = {
        UPDTCompatCheckMinimumBuild, UPDTCompatCheckIscsiVolumes, UPDTCompatCheckClusterLdap,
        UPDTCompatCheckClusterPackage, UPDTCompatCheckDisasterRecovery};
    for (auto step : blocking) {
        const int result = step(run);
        if (result != kCompatGoOn) {
            return result;
        }
    }
    return UPDTCompatInform(run);
}

}  // namespace

int CheckPackageSizeFullVolume() {
    // A passive node leaves the answer to the active one, and its result file alone.
    if (QLIBCHaIsRunning() && !QLIBCHaIsActive()) {
        return kCompatNothingToShow;
    }
    TextHandle pathCopy(strdup(programPath));
    if (pathCopy == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to strdup, err=%m", KEST_SRC_NAME, __LINE__);
        return kCompatShow;
    }
    const char *updateDirectory = dirname(pathCopy.get());
    char catalogue[1024];
    const std::string name = std::string("texts/") + language + "/strings";
    const bool named = QLIBCPathJoin(catalogue, sizeof catalogue, updateDirectory, name);
    unlink(kCompatResultPath);
    if (!named || !QLIBCFileIsRegular(catalogue)) {
        KEST_ERR(ERR_NOT_EXIST);
        syslog(LOG_ERR, "%s:%d Failed to get strings! %s" KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               catalogue, KEST_ERR_ARGS);
        return kCompatShow;
    }
    const CompatRun run = {updateDirectory, catalogue};
    return RunSteps(run);
}
