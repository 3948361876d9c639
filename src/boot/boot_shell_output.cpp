#include <fcntl.h>
#include <syslog.h>

#include "boot/boot.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"

bool UPDTCreateShellOutput(const char *path, mode_t mode) {
    const FdHandle fd(QLIBCFileCreateShared(path, O_WRONLY, mode));
    if (!fd) {
        syslog(LOG_ERR, "%s:%d Failed to create %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__, path,
               KEST_ERR_ARGS);
        return false;
    }
    return true;
}
