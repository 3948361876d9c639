#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/volume/volume.h"

namespace {

constexpr mode_t kDefaultMode = 0777;

// Clears the process's file-creation mask while an explicit mode is applied.
struct MaskGuard {
    bool active;
    mode_t saved;
    explicit MaskGuard(bool clear) : active(clear), saved(clear ? umask(0) : 0) {}
    ~MaskGuard() {
        if (active) {
            umask(saved);
        }
    }
};

struct Ownership {
    bool change;
    uid_t owner;
    gid_t group;
};

bool IsDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes prefix a directory. 0 or -1 with the error recorded and errno set.
int MakeOne(const char *prefix, bool last, int replace, const Ownership &own, mode_t mode) {
    struct stat st;
    if (stat(prefix, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            return 0;
        }
        if (!replace) {
            if (last) {
                KEST_ERR(ERR_FILE_EXISTS);
                errno = EEXIST;
            } else {
                KEST_ERR(ERR_NOT_DIRECTORY);
                errno = ENOTDIR;
            }
            return -1;
        }
        unlink(prefix);
    }
    if (mkdir(prefix, mode) != 0) {
        // Someone else may have made it meanwhile.
        if (errno == EEXIST && IsDirectory(prefix)) {
            return 0;
        }
        KEST_ERR(ERR_MKDIR_FAILED);
        return -1;
    }
    if (own.change) {
        int saved = errno;
        if (chown(prefix, own.owner, own.group) != 0) {
            errno = saved;
        }
    }
    return 0;
}

}  // namespace

int KESTFSMkdirP(const char *path, const char **failedAt, int replace, uid_t owner, gid_t group,
                 mode_t mode) {
    if (path == nullptr || *path == '\0') {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KEST_SRC_NAME, __LINE__,
               path == nullptr ? "((void *)0) != szPath" : "0 != *szPath", 0);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *copy = strdup(path);
    if (copy == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    const bool explicitMode = mode != static_cast<mode_t>(-1);
    const mode_t createMode = explicitMode ? mode : kDefaultMode;
    Ownership own = {false, owner, group};
    if (owner != static_cast<uid_t>(-1) || group != static_cast<gid_t>(-1)) {
        own.change = true;
        own.owner = owner == static_cast<uid_t>(-1) ? geteuid() : owner;
        own.group = group == static_cast<gid_t>(-1) ? getegid() : group;
    }
    int result = 0;
    size_t end = 0;
    {
        MaskGuard mask(explicitMode);
        const size_t length = strlen(copy);
        // A leading "/" belongs to the first component.
        size_t from = copy[0] == '/' ? 1 : 0;
        while (true) {
            const char *slash = strchr(copy + from, '/');
            end = slash != nullptr ? static_cast<size_t>(slash - copy) : length;
            const bool last = end == length || end + 1 == length;
            char saved = copy[end];
            copy[end] = '\0';
            result = MakeOne(copy, last, replace, own, createMode);
            copy[end] = saved;
            if (result != 0 || last) {
                break;
            }
            from = end + 1;
        }
    }
    int saved = errno;
    free(copy);
    if (failedAt != nullptr) {
        *failedAt = path + end;
    }
    errno = saved;
    return result;
}
