// The name that this module's log lines and recorded failures carry, fixed for the
// readers of the system log whatever the file is called.
#define KEST_SRC_NAME "proc_write"

#include <unistd.h>

#include <cerrno>

#include "lib/error/error.h"
#include "lib/proc/proc.h"

ssize_t QLIBCProcWrite(int fd, const void *data, size_t length) {
    if (data == nullptr || length == 0 || fd < 0) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const int savedErrno = errno;
    ssize_t result = -1;
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = write(fd, data, length);
        if (result >= 0 || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}
