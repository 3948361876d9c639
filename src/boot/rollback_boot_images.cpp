#include <syslog.h>

#include "driver/run.h"
#include "lib/error/error.h"

// Not built yet: fail as an unmountable boot partition would, so the backup is kept.
int UPDTRollbackBootImages() {
    syslog(LOG_ERR, "%s:%d The boot image rollback is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
