#include <syslog.h>

#include "checks/compat.h"
#include "lib/error/error.h"

// Not built yet: refuse rather than pretend to succeed.
int CheckPackageSizeFullVolume() {
    syslog(LOG_ERR, "%s:%d The compatibility check is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
