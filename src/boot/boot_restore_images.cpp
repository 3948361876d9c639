#include <syslog.h>

#include "boot/flash.h"
#include "lib/error/error.h"

// Not built yet: nothing is restored, and the rollback must say so.
int UPDTRestoreBootImages() {
    syslog(LOG_ERR, "%s:%d The boot image restore is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
