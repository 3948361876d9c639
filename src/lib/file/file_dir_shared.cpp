#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "lib/error/error.h"
#include "lib/file/file.h"

namespace {

// Our own directory, seen without following a link.
bool OwnDirectory(const struct stat &st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// Clears the way for our own directory. A directory of another user that is
// not empty stays, and the caller must not use it.
bool RemovePlanted(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) {
        return errno == ENOENT;
    }
    if (OwnDirectory(st)) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d Replacing %s (mode 0%o, owner %u) by a directory", KEST_SRC_NAME,
           __LINE__, path, static_cast<unsigned>(st.st_mode), static_cast<unsigned>(st.st_uid));
    int removed = S_ISDIR(st.st_mode) ? rmdir(path) : unlink(path);
    return removed == 0 || errno == ENOENT;
}

}  // namespace

int QLIBCFileDirShared(const char *path, mode_t mode) {
    if (path == nullptr || path[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Bad parameters", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (RemovePlanted(path) && (mkdir(path, mode) == 0 || errno == EEXIST)) {
        // Whatever won a race since the removal must be ours too.
        struct stat st;
        if (lstat(path, &st) == 0 && OwnDirectory(st)) {
            return 0;
        }
        errno = EEXIST;
    }
    // The caller, who knows what the directory was for, logs the failure.
    int saved = errno;
    KEST_ERR(saved == ENOENT ? ERR_NOT_EXIST : ERR_OPEN_FAILED);
    errno = saved;
    return -1;
}
