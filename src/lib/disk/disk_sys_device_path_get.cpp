#include <syslog.h>

#include <cstdio>

#include "lib/conf/conf.h"
#include "lib/disk/disk.h"
#include "lib/error/error.h"

int UPDTGetSysDevicePath(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        syslog(LOG_ERR, "%s:%d out put szDevPath can not be NULL and path length can't be zero",
               KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (KESTConfSupportRaid() == 1) {
        snprintf(buffer, size, "%s", kSysRaidDevice);
    } else {
        snprintf(buffer, size, "%s/%sa1", "/dev", "sd");
    }
    return 0;
}
