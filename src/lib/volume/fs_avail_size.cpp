#include <sys/vfs.h>
#include <syslog.h>

#include "lib/error/error.h"
#include "lib/volume/volume.h"

uint64_t KESTFSGetFSAvailSize(const char *path) {
    if (path == nullptr) {
        syslog(LOG_ERR, "%s(%d)bad parameter", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    struct statfs fs;
    if (statfs(path, &fs) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(fs.f_bsize) * static_cast<uint64_t>(fs.f_bavail);
}
