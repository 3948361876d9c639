#include <mntent.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "lib/volume/volume.h"

namespace {

constexpr int kMountLineSize = 4096;

}  // namespace

int KESTFSPathFilterMatch(const FS_PATH_FILTER *filter, const char *dir, const char *options) {
    if (filter == nullptr) {
        return 1;
    }
    if (dir == nullptr || options == nullptr) {
        return 0;
    }
    if (filter->prefix != nullptr && strncmp(dir, filter->prefix, strlen(filter->prefix)) != 0) {
        return 0;
    }
    if (filter->access == 0) {
        return 1;
    }
    if ((filter->access & FS_PATH_RO) != 0 && strncmp(options, "ro", 2) == 0) {
        return 1;
    }
    return (filter->access & FS_PATH_RW) != 0 && strncmp(options, "rw", 2) == 0;
}

int KESTFSPathEnum(const FS_PATH_FILTER *filter, SzList **list) {
    if (list == nullptr || *list == nullptr) {
        syslog(LOG_DEBUG, "%s:%d bad parameter", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    MountTableHandle table(setmntent(kMountTablePath, "r"));
    if (!table) {
        syslog(LOG_DEBUG, "%s:%d Failed to open /proc/mounts, errno=%m", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    mntent entry;
    char line[kMountLineSize];
    while (getmntent_r(table.get(), &entry, line, sizeof(line)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") == 0 ||
            !KESTFSPathFilterMatch(filter, entry.mnt_dir, entry.mnt_opts)) {
            continue;
        }
        // A mount point that cannot be listed must not look like an absent one.
        if (QLIBCSzListPush(list, entry.mnt_dir) < 0) {
            return -1;
        }
    }
    return 0;
}
