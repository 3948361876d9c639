#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "boot/recover_patch.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"

namespace {

// The system archive and its companions are staged, not kept; the checksum file is
// rebuilt for the patch; signatures belong to the update, not to the boot files.
constexpr const char *kExcluded[] = {"hda1.tgz",      "indexdb.txz", "kesthdpack_img.txz",
                                     "checksum.kest", "Kestova.sig", "RedBoot.msys"};

}  // namespace

bool UPDTIsRecoverPatchEntry(const char *name, bool regularFile, bool directory) {
    if (directory) {
        return std::strcmp(name, "sas_fw_upgrade_tool") == 0;
    }
    if (!regularFile) {
        return false;
    }
    for (const char *excluded : kExcluded) {
        if (std::strcmp(name, excluded) == 0) {
            return false;
        }
    }
    return true;
}

int UPDTGetPathInfo(const char *directory, char (*names)[kPathInfoNameSize], size_t capacity,
                    int *count) {
    if (directory == nullptr || names == nullptr || count == nullptr || capacity == 0) {
        syslog(LOG_ERR, "%s:%d parameter cannot be NULL", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    DirHandle dir(opendir(directory));
    if (!dir) {
        syslog(LOG_ERR, "%s:%d failed to open %s directory", KEST_SRC_NAME, __LINE__, directory);
        return -5;
    }
    *count = 0;
    while (const dirent *entry = readdir(dir.get())) {
        // The kind of the entry itself: a link is neither a file nor a directory here.
        struct stat info = {};
        if (fstatat(dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !UPDTIsRecoverPatchEntry(entry->d_name, S_ISREG(info.st_mode), S_ISDIR(info.st_mode))) {
            continue;
        }
        // The whole slot must lie inside the caller's buffer, not just its first byte.
        if (capacity < (static_cast<size_t>(*count) + 1) * kPathInfoNameSize) {
            syslog(LOG_ERR, "%s:%d not enough space for rgszPathInfo[][]", KEST_SRC_NAME, __LINE__);
            return -7;
        }
        std::snprintf(names[*count], kPathInfoNameSize, "%s", entry->d_name);
        ++*count;
    }
    return 0;
}
