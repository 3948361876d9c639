#include <syslog.h>

#include "driver/run.h"
#include "lib/error/error.h"

// Not built yet: nothing is reset.
void UPDTResetUpgradeReason() {
    syslog(LOG_ERR, "%s:%d The upgrade reason reset is not built yet", KEST_SRC_NAME, __LINE__);
}
