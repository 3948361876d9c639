// Writing a service file: the content goes to a synced temporary file next to
// the target and reaches the target's name only by rename, so a reader sees
// the old file or the new one, and a failed write leaves no temporary file.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/service/service.h"
#include "lib/volume/volume.h"

namespace {

// Makes the directory of path. False after logging.
bool MakeDirectoryOf(const char *path) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr) {
        syslog(LOG_ERR, "%s:%d faild to get dir path [%s]", KEST_SRC_NAME, __LINE__, path);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    char dir[4095];
    size_t length = static_cast<size_t>(slash - path);
    if (length == 0) {
        return true;  // the root directory
    }
    if (length >= sizeof dir) {
        syslog(LOG_ERR, "%s:%d faild to get dir path [%s]", KEST_SRC_NAME, __LINE__, path);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    memcpy(dir, path, length);
    dir[length] = '\0';
    if (KESTFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
        syslog(LOG_ERR, "%s:%d KESTFSMkdirP(%s) failed. " KEST_ERR_FMT " (%m)", KEST_SRC_NAME,
               __LINE__, dir, KEST_ERR_ARGS);
        return false;
    }
    return true;
}

}  // namespace

int servicecfg_json_file_write(const char *path, json_object *object) {
    const char *failed = path == nullptr     ? "((void *)0) != szPath"
                         : object == nullptr ? "NULL != pObj"
                                             : nullptr;
    if (failed != nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KEST_SRC_NAME, __LINE__, failed, 0);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!MakeDirectoryOf(path)) {
        return -1;
    }
    QLIBC_FILE_REPLACE temp;
    if (QLIBCFileReplaceBegin(&temp, path, nullptr, 0600) != 0) {
        return -1;
    }
    size_t size = 0;
    const char *text = json_object_to_json_string_length(object, JSON_C_TO_STRING_PRETTY, &size);
    if (text == nullptr || !QLIBCFileWriteAll(temp.fd, text, size)) {
        KEST_ERR(ERR_WRITE_FAILED);
        return -1;
    }
    // The mode is set before the file gets its name, so it is never seen otherwise.
    if (fchmod(temp.fd, 0644) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to chmod [%s]. errno=%m", KEST_SRC_NAME, __LINE__, path);
        KEST_ERR(ERR_SYSTEM);
        return -1;
    }
    return QLIBCFileReplaceCommit(&temp);
}

int servicecfg_root_object_set(const char *service, json_object *object, int layer) {
    if (service == nullptr || object == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char path[4095];
    if (servicecfg_config_path_get(layer, service, path, sizeof path) != 0) {
        return -1;
    }
    return servicecfg_json_file_write(path, object);
}
