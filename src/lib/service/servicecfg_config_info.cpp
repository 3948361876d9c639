// Reading and rewriting a service's typed configuration lists.
#include <syslog.h>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/service/service.h"
#include "lib/service/service_internal.h"

using service_detail::FindInfoRow;
using service_detail::Holder;
using service_detail::InfoRow;

namespace {

// A new array of the list's texts in list order, or null.
ServiceJson ArrayOf(const SzList *list) {
    ServiceJson array(json_object_new_array());
    if (array == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < list->count; ++i) {
        const char *text = QLIBCSzListGet(list, i);
        if (text == nullptr) {
            continue;
        }
        json_object *element = json_object_new_string(text);
        if (element == nullptr || json_object_array_add(array.get(), element) != 0) {
            json_object_put(element);
            return nullptr;
        }
    }
    return array;
}

// The member object that holds row's key in root, made afresh when it is
// absent or not an object; null when it cannot be made.
json_object *HolderForWriting(json_object *root, const InfoRow &row) {
    bool notObject = false;
    json_object *holder = Holder(root, row.holder, &notObject);
    if (holder != nullptr) {
        return holder;
    }
    json_object *fresh = json_object_new_object();
    if (fresh == nullptr) {
        return nullptr;
    }
    json_object_object_del(root, row.holder);
    if (json_object_object_add(root, row.holder, fresh) != 0) {
        json_object_put(fresh);
        return nullptr;
    }
    return fresh;
}

}  // namespace

int servicecfg_config_info_get(const char *service, int type, SzList **list) {
    const InfoRow *row = FindInfoRow(type);
    if (service == nullptr || list == nullptr || *list == nullptr || row == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ServiceJson root(servicecfg_root_object_get(service));
    if (root == nullptr) {
        return -1;
    }
    if (!json_object_is_type(root.get(), json_type_object)) {
        KEST_ERR(ERR_FORMAT);
        return -1;
    }
    bool notObject = false;
    json_object *holder = Holder(root.get(), row->holder, &notObject);
    if (notObject) {
        KEST_ERR(ERR_FORMAT);
        return -1;
    }
    if (holder != nullptr && servicecfg_list_get_from_array(holder, row->key, list) < 0) {
        return -1;
    }
    return 0;
}

int servicecfg_config_info_set(const char *service, int type, const SzList *list) {
    const InfoRow *row = FindInfoRow(type);
    if (service == nullptr || row == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ServiceJson root(servicecfg_root_object_get_layer(service, row->layer));
    if (root == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get json object for set service config info",
               KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (!json_object_is_type(root.get(), json_type_object)) {
        KEST_ERR(ERR_FORMAT);
        return -1;
    }
    json_object *holder = HolderForWriting(root.get(), *row);
    if (holder == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    json_object_object_del(holder, row->key);
    if (list != nullptr && list->count > 0) {
        ServiceJson array = ArrayOf(list);
        if (array == nullptr || json_object_object_add(holder, row->key, array.get()) != 0) {
            KEST_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        array.release();  // now held by holder
    }
    return servicecfg_root_object_set(service, root.get(), row->layer);
}
