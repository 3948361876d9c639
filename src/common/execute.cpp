#include <sys/wait.h>
#include <syslog.h>

#include <cstdlib>

#include "common/execute.h"
#include "lib/error/error.h"

int UPDTExecute(const char *command) {
    if (command == nullptr) {
        return -1;
    }
    const int status = std::system(command);
    int code = -1;
    if (status != -1) {
        // A command killed by a signal has not succeeded; report it as the shell would.
        code = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : status / 256;
    }
    if (code != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", KEST_SRC_NAME,
               __LINE__, "UPDTExecute", __LINE__, command, code);
        return -1;
    }
    return 0;
}
