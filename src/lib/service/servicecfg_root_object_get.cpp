// Reading a service's layers and merging them.
#include <syslog.h>
#include <unistd.h>

#include <initializer_list>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/service/service.h"

namespace {

constexpr const char *kBadServiceArgument = "((void *)0) != szServ";

}  // namespace

json_object *servicecfg_root_object_get_layer(const char *service, int layer) {
    if (service == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KEST_SRC_NAME, __LINE__,
               kBadServiceArgument, 0);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    char path[4095];
    if (servicecfg_config_path_get(layer, service, path, sizeof path) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get config for service [%s]", KEST_SRC_NAME, __LINE__,
               service);
        return nullptr;
    }
    const bool regular = QLIBCFileIsRegular(path) == 1;
    if (layer == SERVICECFG_LAYER_DEFINITION && !regular) {
        syslog(LOG_ERR, "%s:%d service config for service [%s] is not exist", KEST_SRC_NAME,
               __LINE__, service);
        KEST_ERR(ERR_NOT_EXIST);
        return nullptr;
    }
    ServiceJson object(regular ? json_object_from_file(path) : nullptr);
    if (object == nullptr) {
        object.reset(json_object_new_object());
        if (object == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to create json object for service [%s]", KEST_SRC_NAME,
                   __LINE__, service);
            KEST_ERR(ERR_OUT_OF_MEMORY);
            return nullptr;
        }
    }
    if (layer == SERVICECFG_LAYER_DEFINITION) {
        if (!json_object_is_type(object.get(), json_type_object)) {
            syslog(LOG_ERR, "%s:%d Incorrect object format on service [%s]", KEST_SRC_NAME,
                   __LINE__, service);
            KEST_ERR(ERR_FORMAT);
            return nullptr;
        }
        if (servicecfg_validate(path) != 0) {
            syslog(LOG_ERR, "%s:%d Failed to validate service file [%s]", KEST_SRC_NAME, __LINE__,
                   path);
            return nullptr;
        }
    } else if (!json_object_is_type(object.get(), json_type_object)) {
        syslog(LOG_ERR,
               "%s:%d Incorrect object format on service [%s] type [%d] config, remove file [%s]",
               KEST_SRC_NAME, __LINE__, service, layer, path);
        unlink(path);
        KEST_ERR(ERR_FORMAT);
        return nullptr;
    }
    return object.release();
}

json_object *servicecfg_root_object_get(const char *service) {
    if (service == nullptr) {
        syslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", KEST_SRC_NAME, __LINE__,
               kBadServiceArgument, 0);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    ServiceJson merged(servicecfg_root_object_get_layer(service, SERVICECFG_LAYER_DEFINITION));
    if (merged == nullptr) {
        return nullptr;
    }
    for (int layer : {SERVICECFG_LAYER_OVERRIDE, SERVICECFG_LAYER_RUNTIME}) {
        ServiceJson top(servicecfg_root_object_get_layer(service, layer));
        if (top == nullptr) {
            continue;
        }
        json_object_object_foreach(top.get(), key, value) {
            json_object_object_del(merged.get(), key);
            // Shared with the layer object, which lets go of its reference below.
            if (json_object_object_add(merged.get(), key, json_object_get(value)) != 0) {
                json_object_put(value);
            }
        }
    }
    return merged.release();
}
