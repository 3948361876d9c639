#include <syslog.h>

#include <cstdio>

#include "lib/error/error.h"
#include "lib/service/service.h"

namespace {

constexpr const char *kLayerFormats[] = {
    "/usr/kest/etc/kestservice.d/%s.cfg",
    "/usr/kest/etc/kestservice.override/%s.cfg",
    "/run/kestservice/service/%s.cfg",
};

}  // namespace

int servicecfg_config_path_get(int layer, const char *service, char *path, int size) {
    const char *failed = service == nullptr ? "((void *)0) != szServ"
                         : path == nullptr  ? "((void *)0) != szPath"
                         : size <= 0        ? "0 < cbPath"
                                            : nullptr;
    if (failed != nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KEST_SRC_NAME, __LINE__, failed, 0);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (layer < SERVICECFG_LAYER_DEFINITION || layer > SERVICECFG_LAYER_RUNTIME) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    // A cut path would name another service's file.
    const int length = snprintf(path, static_cast<size_t>(size), kLayerFormats[layer], service);
    if (length < 0 || length >= size) {
        path[0] = '\0';
        KEST_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    return 0;
}
