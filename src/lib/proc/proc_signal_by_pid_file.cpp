#include <signal.h>

#include <climits>
#include <cstdio>

#include "lib/error/error.h"
#include "lib/proc/proc.h"

pid_t QLIBCProcReadPidFile(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        return -1;
    }
    unsigned int value = 0;
    int matched = fscanf(file, "%u\n", &value);
    fclose(file);
    // "%u" also takes a sign; a value that is no process ID (kill(-1) would
    // reach every process) counts as no number at all.
    if (matched != 1 || value > static_cast<unsigned int>(INT_MAX)) {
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
