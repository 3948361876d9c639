// The service questions that the rest of the system asks of the store.
#include <syslog.h>

#include <cstring>
#include <string>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "lib/service/service.h"

namespace {

constexpr const char *kBadServiceArgument = "((void *)0) != szService";

bool ServiceArgumentOk(const char *service) {
    if (service != nullptr) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KEST_SRC_NAME, __LINE__,
           kBadServiceArgument, 0);
    KEST_ERR(ERR_BAD_PARAMETERS);
    return false;
}

}  // namespace

int KESTServiceIsPackage(const char *service) {
    if (!ServiceArgumentOk(service)) {
        return 0;
    }
    char value[32] = {};
    return servicecfg_string_value_get(service, "is_package", value, sizeof value) == 1 &&
                   strcmp(value, "yes") == 0
               ? 1
               : 0;
}

int KESTServiceIsEnabled(const char *service) {
    if (!ServiceArgumentOk(service)) {
        return 0;
    }
    int runKey = 0;
    if (servicecfg_service_runkey_get(service, &runKey) != 0) {
        return 0;
    }
    return runKey == SERVICECFG_RUNKEY_START || runKey == SERVICECFG_RUNKEY_PAUSE ? 1 : 0;
}

int KESTServiceEnum(SzList **list) {
    if (list == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ListHandle paths(QLIBCSzListAlloc(512));
    if (!paths) {
        return -1;
    }
    if (servicecfg_enum(paths.out()) != 0) {
        return -1;
    }
    for (int i = 0; i < paths->count; ++i) {
        const char *path = QLIBCSzListGet(paths.get(), i);
        if (path == nullptr) {
            continue;
        }
        const char *slash = strrchr(path, '/');
        const char *file = slash != nullptr ? slash + 1 : path;
        std::string name(file);
        // Every listed file ends in ".cfg".
        name.resize(name.size() >= 4 ? name.size() - 4 : 0);
        if (QLIBCSzListPush(list, name.c_str()) < 0) {
            return -1;
        }
    }
    return 0;
}
