#include <syslog.h>

#include "driver/modes.h"
#include "lib/error/error.h"

// Not built yet: refuse rather than pretend to succeed.
int UPDTRun(const char *, const UPDT_RUN_FLAGS *) {
    syslog(LOG_ERR, "%s:%d The update run is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
