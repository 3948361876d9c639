#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/update_dir.h"
#include "lib/error/error.h"
#include "lib/path/path.h"

int UPDTOpenCurrentDir(int *fd) {
    *fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (*fd < 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d fail to open current directory. errno=%d, %s", KEST_SRC_NAME,
               __LINE__, error, std::strerror(error));
        return kRunNoCurrentDir;
    }
    return 0;
}

namespace {

// The directory of the program's own path, or the default place of an update when
// the program was found through PATH. False when the path does not fit updateDir:
// a cut path would name some other directory.
bool UpdateDirFromInvocation(const char *invocationPath) {
    if (std::strlen(invocationPath) >= sizeof updateDir) {
        return false;
    }
    std::snprintf(updateDir, sizeof updateDir, "%s", invocationPath);
    char *slash = std::strrchr(updateDir, '/');
    if (slash != nullptr) {
        *slash = '\0';
        return true;
    }
    return QLIBCPathJoin(updateDir, sizeof updateDir, targetVolume, "upd@te");
}

}  // namespace

int UPDTEnterUpdateDir(const char *invocationPath) {
    if (invocationPath == nullptr || !UpdateDirFromInvocation(invocationPath)) {
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", KEST_SRC_NAME, __LINE__,
               ENAMETOOLONG, std::strerror(ENAMETOOLONG));
        return kRunNoUpdateDir;
    }
    if (chdir(updateDir) != 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", KEST_SRC_NAME, __LINE__, error,
               std::strerror(error));
        return kRunNoUpdateDir;
    }
    // Later steps hand updateDir to children that run elsewhere: it must be absolute.
    if (getcwd(updateDir, sizeof updateDir) == nullptr) {
        const int error = errno;
        updateDir[0] = '\0';
        syslog(LOG_ERR, "%s:%d fail to get current directory, errno = %d, %s", KEST_SRC_NAME,
               __LINE__, error, std::strerror(error));
        return kRunNoUpdateDir;
    }
    return 0;
}
