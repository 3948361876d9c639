#include <syslog.h>

#include "driver/run.h"
#include "lib/error/error.h"

// Not built yet: nothing is staged, so the run must not report success.
int UPDTStageArchive(const UPDT_RUN_FLAGS *, const UPDT_PATCH_INFO *) {
    syslog(LOG_ERR, "%s:%d The archive staging is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
