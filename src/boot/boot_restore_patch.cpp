#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "boot/boot.h"
#include "boot/flash.h"
#include "common/state.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/path/path.h"

namespace {

int RestoreImage(const UPDT_BOOT_IMAGE &image, const char *dir) {
    syslog(LOG_ERR, "%s:%d Restoring [%s]", KEST_SRC_NAME, __LINE__, image.bootName);
    char backup[1024];
    char target[512];
    int result = 0;
    if (!QLIBCPathJoin(backup, sizeof backup, dir, image.bootName) ||
        !QLIBCPathJoin(target, sizeof target, kBootMountPoint, image.bootName)) {
        syslog(LOG_ERR, "%s:%d Failed to restore %s from %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               image.bootName, dir, KEST_ERR_ARGS);
        result = -1;
    } else if (access(backup, F_OK) == 0) {
        result = UPDTCopyBootImage(backup, target, UPDT_COPY_WHOLE_OR_IN_PLACE, kBootDevice);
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
    char dir[512];
    if (!QLIBCPathJoin(dir, sizeof dir, targetVolume, kImageBackupDir)) {
        syslog(LOG_ERR, "%s:%d Failed to restore from %s/%s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               targetVolume, kImageBackupDir, KEST_ERR_ARGS);
        return -1;
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        if (table[i].present != 1) {
            syslog(LOG_ERR, "%s:%d Skip restoring [%s]", KEST_SRC_NAME, __LINE__,
                   table[i].bootName);
            continue;
        }
        if (RestoreImage(table[i], dir) != 0) {
            result = -1;
        }
    }
    if (UPDTSyncBootPartition() != 0) {
        result = -1;
    }
    if (result != 0) {
        // The backup is then the only whole copy of the old system.
        syslog(LOG_ERR, "%s:%d Restore failed: the old boot images are kept in %s", KEST_SRC_NAME,
               __LINE__, dir);
    }
    return result;
}
