#include <syslog.h>

#include "checks/capacity.h"
#include "lib/error/error.h"

// Not built yet: refuse as a check that could not run would, never pass silently.
int32_t CheckPackageSize(int, UPDT_PATCH_INFO *patchInfo) {
    if (patchInfo != nullptr) {
        *patchInfo = {};
    }
    syslog(LOG_ERR, "%s:%d The capacity check is not built yet", KEST_SRC_NAME, __LINE__);
    return 16;
}
