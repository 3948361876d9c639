#include <syslog.h>

#include "boot/flash.h"
#include "common/result.h"
#include "lib/error/error.h"

// Not built yet: fail as an unmountable boot partition would, before anything is written.
UPDT_FLASH_OUTCOME UPDTFlashUpdate(const char *, const UPDT_RUN_FLAGS *, int32_t *resultCode,
                                   char *stage) {
    syslog(LOG_ERR, "%s:%d The flash update is not built yet", KEST_SRC_NAME, __LINE__);
    *resultCode = kRunFlashFailed;
    *stage = 'P';
    return UPDT_FLASH_RETURN;
}
