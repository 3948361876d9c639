#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "driver/run.h"
#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/path/path.h"

namespace {

bool SameModel() {
    UPDT_SYS_INFO sys = {};
    int32_t ignored = 0;
    if (UPDTGetSysInfo("/", &sys, &ignored) != 0) {
        return false;
    }
    char path[512];
    struct stat status;
    if (!QLIBCPathJoin(path, sizeof path, updateDir, "VERSION") || stat(path, &status) != 0 ||
        status.st_size <= 0 || (status.st_mode & 0xF100) != (S_IFREG | S_IRUSR)) {
        syslog(LOG_ERR, "%s:%d the file [%s] is not exist", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    char unique[kVersionUniqueSize] = {};
    if (QLIBCFileGetKeyValue(path, "unique", unique, sizeof unique, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Fail to Read Patch Unique", KEST_SRC_NAME, __LINE__);
        return false;
    }
    if (std::strncmp(sys.unique, unique, kVersionUniqueSize - 1) != 0) {
        syslog(LOG_ERR, "%s:%d Org Unique = [%s], New Unique=[%s]", KEST_SRC_NAME, __LINE__,
               sys.unique, unique);
        return false;
    }
    return true;
}

}  // namespace

int UPDTCheckSmallUpdateIdentity() {
    if (!SameModel()) {
        syslog(LOG_ERR, "%s:%d fail to analyze smallupdate Unique", KEST_SRC_NAME, __LINE__);
        return kRunOtherModel;
    }
    return 0;
}
