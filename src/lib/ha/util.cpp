#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"

namespace {

// The first line of the first original-name file that opens, as read; false
// when neither opens or the line is empty.
bool ReadKeptName(char *buffer) {
    FileHandle file(fopen(HA_HOSTNAME_FILE, "re"));
    if (!file) {
        file.reset(fopen(HA_HOSTNAME_KEPT_FILE, "re"));
    }
    if (!file) {
        return false;
    }
    char line[HA_HOSTNAME_SIZE] = {};
    if (fgets(line, sizeof(line), file.get()) == nullptr || line[0] == '\0') {
        return false;
    }
    strcpy(buffer, line);
    return true;
}

}  // namespace

void HALog(int priority, const char *format, ...) {
    const int saved = errno;  // for a %m in format
    openlog(nullptr, LOG_PID | LOG_CONS, LOG_USER);
    va_list args;
    va_start(args, format);
    errno = saved;
    vsyslog(priority, format, args);
    va_end(args);
}

int HANetGetHostname(char *buffer) {
    if (buffer == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (QLIBCFileLock(static_cast<int>(FILE_LOCK_HOST) | FILE_LOCK_SH_NB, 5) != 0) {
        KEST_ERR(ERR_LOCK_FAILED);
        return -1;
    }
    char name[HA_HOSTNAME_SIZE] = {};
    int result = -1;
    if (gethostname(name, sizeof(name)) != 0) {
        KEST_ERR(ERR_SYSTEM);
    } else {
        name[sizeof(name) - 1] = '\0';
        char *dot = strchr(name, '.');
        if (dot != nullptr) {
            *dot = '\0';
        }
        strcpy(buffer, name);
        result = name[0] == '\0' ? 0 : 1;
    }
    QLIBCFileUnlock(FILE_LOCK_HOST);
    return result;
}

int HAGetHostname(char *buffer) {
    if (buffer == nullptr) {
        HA_LOG_ERROR("Bad parameter.");
        return -1;
    }
    if (ReadKeptName(buffer)) {
        return 1;
    }
    const int result = HANetGetHostname(buffer);
    if (result != 1) {
        HA_LOG_ERROR("Failed to get hostname." KEST_ERR_FMT, KEST_ERR_ARGS);
    }
    return result;
}
