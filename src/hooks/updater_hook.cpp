#include <syslog.h>

#include "hooks/hooks.h"
#include "lib/error/error.h"

// Not built yet: refuse rather than pretend to succeed.
int UPDTRunHooks(int) {
    syslog(LOG_ERR, "%s:%d The version hooks is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
