#include <sys/xattr.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>

#include "lib/error/error.h"
#include "lib/volume/volume.h"

namespace {

constexpr size_t kValueSize = 1024;

}  // namespace

int KESTVolumeAttributeGet(const char *path, int *number) {
    if (path == nullptr || number == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameter.", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    VOLUME_ROOT root;
    if (KESTVolumeRootParse(path, &root) != 0) {
        return -1;
    }
    char value[kValueSize] = {};
    ssize_t length = getxattr(root.rootPath, kVolumeAttrName, value, sizeof(value));
    if (length > 0) {
        // The storage manager stores the number with its terminator.
        value[length - 1] = '\0';
        if (sscanf(value, "%d", number) != 1) {
            syslog(LOG_ERR,
                   "%s:%d Failed to read formatted data from string, errno:[%d], szValue:[%s]",
                   KEST_SRC_NAME, __LINE__, errno, value);
            return -1;
        }
        return 0;
    }
    // A volume without the attribute is described by whether it is mounted.
    FS_INFO *fs = nullptr;
    int found = FSInfoGet(root.rootPath, &fs);
    if (found < 0) {
        syslog(LOG_ERR, "%s:%d Fail to get file system information of [%s]", KEST_SRC_NAME,
               __LINE__, root.rootPath);
        return -1;
    }
    *number = found == 1 ? 1 : 0;
    FSInfoFree(fs);
    return 0;
}
