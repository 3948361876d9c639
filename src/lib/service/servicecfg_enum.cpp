// Listing the valid definition files; invalid ones are moved out of the way
// into the error directory so that no reader meets them again.
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "lib/path/path.h"
#include "lib/service/service.h"

namespace {

void Quarantine(const char *name, const char *path) {
    if (mkdir(SERVICECFG_ERROR_DIR, 0755) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to mkdir [%s] errno=%d/%m", KEST_SRC_NAME, __LINE__,
               SERVICECFG_ERROR_DIR, errno);
    }
    char target[4095];
    if (!QLIBCPathJoin(target, sizeof target, SERVICECFG_ERROR_DIR, name) ||
        rename(path, target) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to move file [%s] to [%s] errno=%d/%m", KEST_SRC_NAME,
               __LINE__, path, target, errno);
    }
}

}  // namespace

int servicecfg_enum(SzList **list) {
    if (list == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ListHandle names(QLIBCSzListAlloc(1024));
    if (!names) {
        return -1;
    }
    if (QLIBCFileEnumDir(SERVICECFG_DEFINITION_DIR, nullptr, names.out(), FILE_ENUM_FILES) < 0) {
        return -1;
    }
    for (int i = 0; i < names->count; ++i) {
        const char *name = QLIBCSzListGet(names.get(), i);
        if (name == nullptr || !std::string_view(name).ends_with(".cfg")) {
            continue;
        }
        char path[255];
        if (!QLIBCPathJoin(path, sizeof path, SERVICECFG_DEFINITION_DIR, name)) {
            // A cut path names another file, which must be neither listed nor moved.
            syslog(LOG_ERR, "%s:%d service file name too long [%s]", KEST_SRC_NAME, __LINE__, name);
            continue;
        }
        if (servicecfg_validate(path) != 0) {
            Quarantine(name, path);
            continue;
        }
        if (QLIBCSzListPush(list, path) < 0) {
            return -1;
        }
    }
    return 0;
}
