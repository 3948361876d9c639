// The name that this module's log lines and recorded failures carry, fixed for the
// readers of the system log whatever the file is called.
#define KEST_SRC_NAME "proc_fork_close_io"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "lib/error/error.h"
#include "lib/proc/proc.h"

pid_t QLIBCProcForkCloseIO() {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork error, errno=%m", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (pid == 0) {
        int fd = open("/dev/null", O_RDWR);
        if (fd >= 0) {
            dup2(fd, STDIN_FILENO);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            if (fd > STDERR_FILENO) {
                close(fd);
            }
        }
    }
    return pid;
}
