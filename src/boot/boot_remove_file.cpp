#include <syslog.h>
#include <unistd.h>

#include "boot/boot.h"
#include "common/execute.h"
#include "lib/error/error.h"
#include "lib/path/path.h"

namespace {

constexpr size_t kPathSize = 1024;

// Removes name from the mounted boot partition: 0 when it is gone, else the failed
// removal's answer.
int RemoveMounted(const char *name) {
    char path[kPathSize];
    if (!QLIBCPathJoin(path, sizeof path, kBootMountPoint, name)) {
        syslog(LOG_ERR, "%s:%d Failed to remove %s from %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               name, kBootMountPoint, KEST_ERR_ARGS);
        return -1;
    }
    if (access(path, F_OK) != 0) {
        return 0;
    }
    const int status = UPDTShellStatusf("/bin/rm -f %s", UPDTShellWord(path).c_str());
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d Failed to remove file:%s, Err[%d]", KEST_SRC_NAME, __LINE__, path,
               status);
    }
    return status;
}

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
    const int result = RemoveMounted(name);
    KESTBootUmount();
    return result;
}
