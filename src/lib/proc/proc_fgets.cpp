// The name that this module's log lines and recorded failures carry, fixed for the
// readers of the system log whatever the file is called.
#define KEST_SRC_NAME "proc_fgets"

#include <cerrno>
#include <cstdio>

#include "lib/error/error.h"
#include "lib/proc/proc.h"

char *QLIBCProcFgets(char *buffer, int size, FILE *stream) {
    if (size <= 0 || buffer == nullptr || stream == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    const int savedErrno = errno;
    char *result = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        errno = 0;
        result = fgets(buffer, size, stream);
        if (result != nullptr || errno != EINTR) {
            break;
        }
    }
    errno = savedErrno;
    return result;
}
