// Tables shared by the service store's modules; not for other callers.
#pragma once

#include <json-c/json.h>

namespace service_detail {

// One configuration info type: the list's key, the member object holding it
// (null: the top level) and the layer that a set writes.
struct InfoRow {
    int type;
    const char *key;
    const char *holder;
    int layer;
};

// The row of type, or null when type is not exactly one row's value.
const InfoRow *FindInfoRow(int type);

// The member object holder of root (root itself for a null holder), or null
// when it is absent; *notObject tells a member that is there but is no object.
json_object *Holder(json_object *root, const char *holder, bool *notObject);

}  // namespace service_detail
