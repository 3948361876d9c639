// The name that this module's log lines and recorded failures carry, fixed for the
// readers of the system log whatever the file is called.
#define KEST_SRC_NAME "proc_signal_by_pid_file"

#include <signal.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

pid_t QLIBCProcReadPidFile(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    char text[32] = {};
    int matched = 0;
    {
        FileHandle file(fopen(path, "r"));
        if (!file) {
            return -1;
        }
        matched = fscanf(file.get(), " %31[0-9]", text);
    }
    // Digits only: "%u" alone would take a sign, and "-1" or "-4294967295"
    // would come out as pids that reach every process or init.
    if (matched != 1) {
        return 0;
    }
    errno = 0;
    unsigned long value = strtoul(text, nullptr, 10);
    if (errno != 0 || value > static_cast<unsigned long>(INT_MAX)) {
        return 0;
    }
    return static_cast<pid_t>(value);
}

int QLIBCProcSignalByPidFile(const char *path, int signal) {
    if (path == nullptr || signal < 0) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    pid_t pid = QLIBCProcReadPidFile(path);
    if (pid <= 0) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (kill(pid, signal) != 0) {
        KEST_ERR(ERR_SYSTEM);
        return -1;
    }
    return 0;
}

int QLIBCProcAliveByPidFile(const char *path) {
    return QLIBCProcSignalByPidFile(path, 0) == 0 ? 1 : 0;
}
