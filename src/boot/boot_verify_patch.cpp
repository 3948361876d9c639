#include <syslog.h>

#include "boot/flash.h"
#include "lib/cksum/cksum.h"

int KESTBootVerifyPatch(const char *directory) {
    if (directory == nullptr || directory[0] == '\0') {
        return -1;
    }
    if (cksum_check_dir(directory, 0) != CKSUM_OK) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "KESTBootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}
