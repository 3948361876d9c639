#include <syslog.h>

#include <cstdio>

#include "boot/flash.h"
#include "driver/modes.h"
#include "lib/error/error.h"

int UPDTCheckRecoverPatch(const char *root) {
    char path[1024];
    const int length = std::snprintf(path, sizeof path, "%s%s", root, "/.kest/patch");
    if (length < 0 || static_cast<size_t>(length) >= sizeof path ||
        KESTBootVerifyPatch(path) != 0) {
        syslog(LOG_ERR, "%s:%d fail to verify recover patch at %s", KEST_SRC_NAME, __LINE__, path);
        return -1;
    }
    return 0;
}
