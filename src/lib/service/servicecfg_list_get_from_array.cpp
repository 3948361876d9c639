#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/service/service.h"

int servicecfg_list_get_from_array(json_object *container, const char *key, SzList **list) {
    if (container == nullptr || key == nullptr || list == nullptr || *list == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    json_object *array = nullptr;
    if (!json_object_object_get_ex(container, key, &array) ||
        !json_object_is_type(array, json_type_array)) {
        return 0;
    }
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < length; ++i) {
        json_object *element = json_object_array_get_idx(array, i);
        if (!json_object_is_type(element, json_type_string)) {
            continue;
        }
        const char *text = json_object_get_string(element);
        if (QLIBCSzListFind(*list, text) >= 0) {
            continue;
        }
        if (QLIBCSzListPush(list, text) < 0) {
            return -1;
        }
    }
    return (*list)->count;
}
