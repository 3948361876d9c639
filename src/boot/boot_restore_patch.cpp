#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "boot/boot.h"
#include "boot/flash.h"
#include "boot/shell_command.h"
#include "common/state.h"
#include "lib/error/error.h"

namespace {

int RestoreImage(const UPDT_BOOT_IMAGE &image) {
    syslog(LOG_ERR, "%s:%d Restoring [%s]", KEST_SRC_NAME, __LINE__, image.bootName);
    char backup[512];
    std::snprintf(backup, sizeof backup, "%s/%s/%s", targetVolume, kImageBackupDir, image.bootName);
    char target[512];
    std::snprintf(target, sizeof target, "%s/%s", kBootMountPoint, image.bootName);
    int result = 0;
    if (access(backup, F_OK) == 0) {
        char command[4096];
        result = UPDTFormatCommand(command, sizeof command, "/bin/cp -f %s %s",
                                   UPDTShellWord(backup).c_str(), UPDTShellWord(target).c_str())
                     ? UPDTShellStatus(command)
                     : -1;
        syslog(LOG_ERR, "%s:%d Copying file [%s] as [%s], result[%d]", KEST_SRC_NAME, __LINE__,
               backup, target, result);
    } else {
        // The old system did not have it: the update added it. Already gone is as good.
        result = unlink(target) == 0 || errno == ENOENT ? 0 : -1;
        syslog(LOG_ERR, "%s:%d Removing file [%s], result[%d]", KEST_SRC_NAME, __LINE__, target,
               result);
    }
    if (result != 0) {
        syslog(LOG_ERR, "%s:%d Restore [%s] fail, remove it from kestboot", KEST_SRC_NAME, __LINE__,
               image.bootName);
        return -1;
    }
    return 0;
}

}  // namespace

int KESTBootRestorePatch(const UPDT_BOOT_IMAGE *table, int count) {
    if (table == nullptr || count < 0) {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (table[i].present != 1) {
            syslog(LOG_ERR, "%s:%d Skip restoring [%s]", KEST_SRC_NAME, __LINE__,
                   table[i].bootName);
            continue;
        }
        if (RestoreImage(table[i]) != 0) {
            result = -1;
        }
    }
    return result;
}
