#include <syslog.h>

#include "boot/flash.h"
#include "lib/error/error.h"

// The checksum checker is not built yet: nothing verifies, so refuse.
int KESTBootVerifyPatch(const char *directory) {
    if (directory == nullptr || directory[0] == '\0') {
        return -1;
    }
    syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "KESTBootVerifyPatch", __LINE__);
    return -1;
}
