#include <syslog.h>

#include "boot/factory.h"
#include "lib/error/error.h"

// Not built yet: refuse rather than pretend to succeed.
int UPDTFactoryUpdate() {
    syslog(LOG_ERR, "%s:%d The factory partition update is not built yet", KEST_SRC_NAME, __LINE__);
    return -1;
}
