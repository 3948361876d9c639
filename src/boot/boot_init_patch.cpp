#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "boot/boot.h"
#include "boot/flash.h"
#include "lib/error/error.h"
#include "lib/path/path.h"

namespace {

int64_t AllocatedBytes(const struct stat &st) {
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// An optional image the update does not bring: what the boot partition holds of it.
int SizeOnBootPartition(UPDT_BOOT_IMAGE *image) {
    char path[512];
    if (!QLIBCPathJoin(path, sizeof path, kBootMountPoint, image->updateName)) {
        syslog(LOG_ERR, "%s:%d Failed to stat file %s/%s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               kBootMountPoint, image->updateName, KEST_ERR_ARGS);
        return -1;
    }
    struct stat st;
    if (stat(path, &st) == 0) {
        image->size = AllocatedBytes(st);
        return 0;
    }
    if (errno == ENOENT) {
        image->size = 0;
        return 0;
    }
    syslog(LOG_ERR, "%s:%d Failed to stat file %s", KEST_SRC_NAME, __LINE__, path);
    return -1;
}

}  // namespace

int KESTBootInitPatch(UPDT_BOOT_IMAGE *table, int count) {
    if (table == nullptr || count < 0) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        UPDT_BOOT_IMAGE &image = table[i];
        if (access(image.updateName, F_OK) != 0) {
            image.present = 0;
            if (image.required) {
                syslog(LOG_ERR, "%s:%d Lake of %s for upgrade", KEST_SRC_NAME, __LINE__,
                       image.updateName);
                return -1;
            }
            if (SizeOnBootPartition(&image) != 0) {
                return -1;
            }
            continue;
        }
        struct stat st;
        if (stat(image.updateName, &st) != 0) {
            syslog(LOG_ERR, "%s(%d): failed to stat file %s", "KESTBootInitPatch", __LINE__,
                   image.updateName);
            return -1;
        }
        image.present = 1;
        image.size = AllocatedBytes(st);
    }
    return 0;
}
