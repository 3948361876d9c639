#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "lib/error/error.h"
#include "lib/file/file.h"

int QLIBCFileTouch(const char *path) {
    if (path == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // An existing file is left alone: its times may mean something to whoever made it.
    if (QLIBCFileIsRegular(path)) {
        return 0;
    }
    // Markers live in shared directories such as "/tmp": a planted link's target
    // is never created and a planted FIFO never blocks.
    int fd = QLIBCFileOpenShared(path, O_WRONLY | O_CREAT, 0666);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d file exist: %s, errno=%m", KEST_SRC_NAME, __LINE__, path);
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    close(fd);
    return 0;
}
