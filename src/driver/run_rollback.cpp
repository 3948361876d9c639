#include <syslog.h>

#include "boot/boot.h"
#include "boot/flash.h"
#include "driver/run.h"
#include "lib/error/error.h"

int UPDTRollbackBootImages() {
    if (KESTBootMount() != 0) {
        syslog(LOG_ERR, "%s:%d fail to rollback flash (mount)", KEST_SRC_NAME, __LINE__);
        return kRollbackNotMounted;
    }
    int result = 0;
    if (UPDTRestoreBootImages() != 0) {
        syslog(LOG_ERR, "%s:%d fail to rollback flash (restore)", KEST_SRC_NAME, __LINE__);
        result = kRollbackNotRestored;
    }
    if (KESTBootUmount() != 0) {
        syslog(LOG_ERR, "%s:%d fail to rollback flash (unmount)", KEST_SRC_NAME, __LINE__);
    }
    return result;
}
