#include <syslog.h>

#include "driver/run.h"
#include "lib/error/error.h"

// Not built yet; the staging it would clean up is not built either.
void UPDTCleanStaging() {
    syslog(LOG_ERR, "%s:%d The staging clean-up is not built yet", KEST_SRC_NAME, __LINE__);
}
