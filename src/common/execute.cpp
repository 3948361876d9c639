#include <sys/wait.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/execute.h"
#include "lib/error/error.h"

namespace {

__attribute__((format(printf, 3, 0))) bool FormatCommand(char *out, size_t size, const char *format,
                                                         va_list args) {
    const int length = std::vsnprintf(out, size, format, args);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        if (size > 0) {
            out[0] = '\0';
        }
        return false;
    }
    return true;
}

}  // namespace

int UPDTShellStatus(const char *command) {
    if (command == nullptr) {
        return -1;
    }
    const int status = std::system(command);
    if (status == -1) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int UPDTShellStatusf(const char *format, ...) {
    char command[4096];
    va_list args;
    va_start(args, format);
    const bool fits = FormatCommand(command, sizeof command, format, args);
    va_end(args);
    return fits ? UPDTShellStatus(command) : -1;
}

int UPDTExecute(const char *command) {
    if (command == nullptr) {
        return -1;
    }
    const int code = UPDTShellStatus(command);
    if (code != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): failed to execute cmd=[%s], ret = %d", KEST_SRC_NAME,
               __LINE__, "UPDTExecute", __LINE__, command, code);
        return -1;
    }
    return 0;
}

bool UPDTFormatCommand(char *out, size_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const bool fits = FormatCommand(out, size, format, args);
    va_end(args);
    return fits;
}
