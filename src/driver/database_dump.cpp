#include <syslog.h>

#include "driver/run.h"
#include "lib/error/error.h"

// Not built yet: fails as the task may, which the run logs and ignores.
void UPDTDumpDatabases() {
    syslog(LOG_ERR, "%s:%d The database dump is not built yet", KEST_SRC_NAME, __LINE__);
}
