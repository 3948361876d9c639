#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "boot/boot.h"
#include "boot/flash.h"
#include "boot/shell_command.h"
#include "common/state.h"
#include "lib/error/error.h"

namespace {

constexpr size_t kCommandSize = 4096;

int MakeBackupDir() {
    char dir[512];
    std::snprintf(dir, sizeof dir, "%s/%s", targetVolume, kImageBackupDir);
    char command[kCommandSize];
    const int status =
        UPDTFormatCommand(command, sizeof command, "/bin/mkdir -p %s", UPDTShellWord(dir).c_str())
            ? UPDTShellStatus(command)
            : -1;
    if (status != 0 && status != 17) {
        syslog(LOG_ERR, "%s:%d fail to create %s.", KEST_SRC_NAME, __LINE__, kImageBackupDir);
        return -1;
    }
    return 0;
}

bool OnBootPartition(const char *path) {
    struct stat st;
    return lstat(path, &st) == 0 || errno != ENOENT;
}

}  // namespace

int KESTBootBackupPatch(const UPDT_BOOT_IMAGE *table, int count) {
    if (table == nullptr || count < 0 || MakeBackupDir() != 0) {
        return -1;
    }
    char dir[512];
    std::snprintf(dir, sizeof dir, "%s/%s", targetVolume, kImageBackupDir);
    for (int i = 0; i < count; ++i) {
        const UPDT_BOOT_IMAGE &image = table[i];
        if (image.present != 1) {
            continue;
        }
        char source[512];
        std::snprintf(source, sizeof source, "%s/%s", kBootMountPoint, image.bootName);
        char command[kCommandSize];
        const bool composed =
            UPDTFormatCommand(command, sizeof command, "cp -f %s %s", UPDTShellWord(source).c_str(),
                              UPDTShellWord(dir).c_str());
        if ((composed && UPDTShellStatus(command) == 0) || !image.required) {
            continue;
        }
        syslog(LOG_ERR, "%s:%d fail to backup images. %s", KEST_SRC_NAME, __LINE__, command);
        // A required image that the boot partition holds must be in the backup, or a
        // restore would lose it. One the boot partition lacks has nothing to keep:
        // the restore removes what the update adds.
        if (OnBootPartition(source)) {
            return -1;
        }
    }
    return 0;
}
