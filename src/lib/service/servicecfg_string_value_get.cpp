#include <cstdio>

#include "lib/error/error.h"
#include "lib/service/service.h"

int servicecfg_string_value_get(const char *service, const char *key, char *buffer, int size) {
    if (service == nullptr || key == nullptr || buffer == nullptr || size <= 0) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ServiceJson root(servicecfg_root_object_get(service));
    if (root == nullptr) {
        return -1;
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(root.get(), key, &value)) {
        return 0;
    }
    if (!json_object_is_type(value, json_type_string)) {
        KEST_ERR(ERR_FORMAT);
        return -1;
    }
    snprintf(buffer, static_cast<size_t>(size), "%s", json_object_get_string(value));
    return 1;
}
