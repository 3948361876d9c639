#include "lib/proc/proc_internal.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

namespace proc_detail {

char **BuildArgv(const char *path, va_list args) {
    va_list counting;
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);

    char **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    if (argv == nullptr) {
        return nullptr;
    }
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(args, const char *));
    }
    return argv;
}

pid_t WaitRetrying(pid_t pid, int *status) {
    pid_t rc;
    do {
        rc = waitpid(pid, status, 0);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

}  // namespace proc_detail
