#include <syslog.h>

#include "boot/recover_patch.h"
#include "lib/error/error.h"

// Not built yet: report the backup as failed; the run decides what that means.
int UPDTBackupRecoverPatch() {
    syslog(LOG_ERR, "%s:%d The recover patch backup is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
