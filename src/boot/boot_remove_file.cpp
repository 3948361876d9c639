#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "boot/boot.h"
#include "common/execute.h"
#include "lib/error/error.h"

namespace {

constexpr size_t kPathSize = 1024;

}  // namespace

int UPDTRemoveBootFile(const char *name) {
    if (name == nullptr) {
        return -1;
    }
    if (KESTBootMount() != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mount boot partition", KEST_SRC_NAME, __LINE__);
        KESTBootUmount();
        return -1;
    }
    int result = 0;
    char path[kPathSize];
    int length = snprintf(path, sizeof(path), "%s/%s", kBootMountPoint, name);
    if (length > 0 && static_cast<size_t>(length) < sizeof(path) && access(path, F_OK) == 0) {
        char command[kPathSize + 16];
        snprintf(command, sizeof(command), "/bin/rm -f %s", path);
        const int status = UPDTShellStatus(command);
        if (status != 0) {
            syslog(LOG_ERR, "%s:%d Failed to remove file:%s, Err[%d]", KEST_SRC_NAME, __LINE__,
                   path, status);
            result = status;
        }
    }
    KESTBootUmount();
    return result;
}
