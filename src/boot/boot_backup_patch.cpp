#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "boot/boot.h"
#include "boot/flash.h"
#include "common/execute.h"
#include "common/state.h"
#include "lib/cksum/cksum.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/path/path.h"

namespace {

int MakeBackupDir(const char *dir) {
    if (UPDTShellStatusf("/bin/mkdir -p %s", UPDTShellWord(dir).c_str()) != 0) {
        syslog(LOG_ERR, "%s:%d fail to create %s.", KEST_SRC_NAME, __LINE__, kImageBackupDir);
        return -1;
    }
    return 0;
}

bool Exists(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0;
}

// Whether the copy of name in directory is the one that the boot partition's checksum
// file describes: until an install's last step that is the old image.
bool DescribedByBootChecksums(const char *directory, const char *name) {
    return cksum_check_file(kBootChecksumPath, directory, name) == CKSUM_OK;
}

// A backup that an interrupted run of an update left holds the old image when the boot
// partition's image may already be a new one, or no longer readable: such a copy is
// kept when it is the image the checksum file describes and the boot partition's is
// not. A copy that does not match is never used.
bool KeepEarlierCopy(const UPDT_BOOT_IMAGE &image, const char *backup, const char *dir) {
    if (!Exists(backup) || DescribedByBootChecksums(kBootMountPoint, image.bootName) ||
        !DescribedByBootChecksums(dir, image.bootName)) {
        return false;
    }
    syslog(LOG_ERR, "%s:%d keep the backup of [%s] that an earlier run made", KEST_SRC_NAME,
           __LINE__, image.bootName);
    return true;
}

// 0 when the backup holds the image as the boot partition has it (or nothing, when the
// boot partition has none: a restore then removes what the update adds), else -1.
int BackupImage(const UPDT_BOOT_IMAGE &image, const char *dir) {
    char source[512];
    char backup[1024];
    if (!QLIBCPathJoin(source, sizeof source, kBootMountPoint, image.bootName) ||
        !QLIBCPathJoin(backup, sizeof backup, dir, image.bootName)) {
        syslog(LOG_ERR, "%s:%d Failed to back up %s into %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               image.bootName, dir, KEST_ERR_ARGS);
        return -1;
    }
    struct stat st;
    if (lstat(source, &st) != 0 && errno == ENOENT) {
        if (unlink(backup) != 0 && errno != ENOENT) {
            syslog(LOG_ERR, "%s:%d Failed to remove %s [%m]", KEST_SRC_NAME, __LINE__, backup);
            return -1;
        }
        return 0;
    }
    if (KeepEarlierCopy(image, backup, dir)) {
        return 0;
    }
    if (UPDTCopyBootImage(source, backup, UPDT_COPY_WHOLE, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d fail to backup images. %s to %s: %m", KEST_SRC_NAME, __LINE__,
               source, backup);
        return -1;
    }
    return 0;
}

}  // namespace

int KESTBootBackupPatch(const UPDT_BOOT_IMAGE *table, int count) {
    if (table == nullptr || count < 0) {
        return -1;
    }
    char dir[512];
    if (!QLIBCPathJoin(dir, sizeof dir, targetVolume, kImageBackupDir)) {
        syslog(LOG_ERR, "%s:%d Failed to create %s/%s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               targetVolume, kImageBackupDir, KEST_ERR_ARGS);
        return -1;
    }
    if (MakeBackupDir(dir) != 0) {
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        const UPDT_BOOT_IMAGE &image = table[i];
        // An image that the install replaces must be in the backup, or a restore would
        // lose it; one that it only removes is kept when it can be.
        if (image.present == 1 && BackupImage(image, dir) != 0 && !UPDTImageRemoveOnly(image)) {
            return -1;
        }
    }
    // The backup must last before the flash is written.
    if (QLIBCFileSyncDir(dir) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to sync %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__, dir,
               KEST_ERR_ARGS);
        return -1;
    }
    return 0;
}
