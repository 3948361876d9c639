#include "lib/service/service.h"
#include "lib/service/service_internal.h"

namespace service_detail {

namespace {

// Searched in this order.
constexpr InfoRow kInfoRows[] = {
    {SERVICECFG_INFO_VOLUME, "volume", "required_resource", SERVICECFG_LAYER_OVERRIDE},
    {SERVICECFG_INFO_SHARE, "share", "required_resource", SERVICECFG_LAYER_OVERRIDE},
    {SERVICECFG_INFO_CUSTOM, "custom", nullptr, SERVICECFG_LAYER_RUNTIME},
    {SERVICECFG_INFO_UPSTART, "upstart", "init_job_map", SERVICECFG_LAYER_OVERRIDE},
    {SERVICECFG_INFO_SYSV, "sysv", "init_job_map", SERVICECFG_LAYER_OVERRIDE},
    {SERVICECFG_INFO_REQUIRED, "required_kestservice", nullptr, SERVICECFG_LAYER_OVERRIDE},
    {SERVICECFG_INFO_CONFLICT, "conflict_kestservice", nullptr, SERVICECFG_LAYER_OVERRIDE},
    {SERVICECFG_INFO_FIREWALL, "firewall_section_map", nullptr, SERVICECFG_LAYER_OVERRIDE},
    {SERVICECFG_INFO_REQUEST, "request_service", nullptr, SERVICECFG_LAYER_OVERRIDE},
};

}  // namespace

const InfoRow *FindInfoRow(int type) {
    for (const InfoRow &row : kInfoRows) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

json_object *Holder(json_object *root, const char *holder, bool *notObject) {
    *notObject = false;
    if (holder == nullptr) {
        return root;
    }
    json_object *member = nullptr;
    if (!json_object_object_get_ex(root, holder, &member)) {
        return nullptr;
    }
    if (!json_object_is_type(member, json_type_object)) {
        *notObject = true;
        return nullptr;
    }
    return member;
}

}  // namespace service_detail
