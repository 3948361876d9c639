// Validation of a service's definition file against the member table.
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "lib/error/error.h"
#include "lib/service/service.h"

namespace {

struct MemberRow {
    const char *key;
    const char *holder;  // null: the top level
    json_type type;
    bool required;
};

// Checked in this order.
constexpr MemberRow kMembers[] = {
    {"service_name", nullptr, json_type_string, false},
    {"user_controllable", nullptr, json_type_string, false},
    {"support_one_click_enable", nullptr, json_type_string, false},
    {"auto_start", nullptr, json_type_string, true},
    {"volume", "required_resource", json_type_array, false},
    {"share", "required_resource", json_type_array, false},
    {"custom", "required_resource", json_type_array, false},
    {"init_job_map", nullptr, json_type_object, true},
    {"upstart", "init_job_map", json_type_array, true},
    {"sysv", "init_job_map", json_type_array, false},
    {"required_kestservice", nullptr, json_type_array, false},
    {"conflict_kestservice", nullptr, json_type_array, false},
    {"firewall_section_map", nullptr, json_type_array, false},
    {"status_hook", nullptr, json_type_string, false},
    {"start_hook", nullptr, json_type_string, false},
    {"stop_hook", nullptr, json_type_string, false},
    {"restart_hook", nullptr, json_type_string, false},
    {"reload_hook", nullptr, json_type_string, false},
    {"display_name", nullptr, json_type_string, false},
    {"skip_bootup_check", nullptr, json_type_string, false},
    {"request_service", nullptr, json_type_array, false},
    {"set_start_on_bootup", nullptr, json_type_string, false},
    {"set_stop_on_bootup", nullptr, json_type_string, false},
};

// True when row holds in root; logs why not.
bool RowHolds(json_object *root, const MemberRow &row, const char *path) {
    json_object *holder = root;
    const char *holderName = path;  // the top level is named by its file
    if (row.holder != nullptr) {
        holderName = row.holder;
        if (!json_object_object_get_ex(root, row.holder, &holder)) {
            if (!row.required) {
                return true;
            }
            syslog(LOG_ERR, "%s:%d required object [%s] is not exist", KEST_SRC_NAME, __LINE__,
                   row.holder);
            return false;
        }
    }
    if (!json_object_is_type(holder, json_type_object)) {
        syslog(LOG_ERR, "%s:%d [%s] is not a json type object", KEST_SRC_NAME, __LINE__,
               holderName);
        return false;
    }
    json_object *value = nullptr;
    if (!json_object_object_get_ex(holder, row.key, &value)) {
        if (!row.required) {
            return true;
        }
        syslog(LOG_ERR, "%s:%d required key [%s] not exist", KEST_SRC_NAME, __LINE__, row.key);
        return false;
    }
    if (!json_object_is_type(value, row.type)) {
        syslog(LOG_ERR, "%s:%d [%s] json type is not correct", KEST_SRC_NAME, __LINE__, row.key);
        return false;
    }
    if (row.type == json_type_array && json_object_array_length(value) == 0) {
        syslog(LOG_ERR, "%s:%d [%s] json array is empty", KEST_SRC_NAME, __LINE__, row.key);
        return false;
    }
    return true;
}

}  // namespace

int servicecfg_validate(const char *path) {
    if (path == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameters.", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (access(path, R_OK) != 0) {
        KEST_ERR(errno == ENOENT ? ERR_NOT_EXIST : ERR_SYSTEM);
        return -1;
    }
    ServiceJson root(json_object_from_file(path));
    if (root == nullptr) {
        syslog(LOG_ERR, "%s:%d [%s] is not a json format file.", KEST_SRC_NAME, __LINE__, path);
        KEST_ERR(ERR_FORMAT);
        return -1;
    }
    for (const MemberRow &row : kMembers) {
        if (!RowHolds(root.get(), row, path)) {
            syslog(LOG_ERR, "%s:%d [%s] CheckFromat failed", KEST_SRC_NAME, __LINE__, path);
            KEST_ERR(ERR_FORMAT);
            return -1;
        }
    }
    return 0;
}
