// Service configuration store: the JSON files that describe every system
// service, in three layers per service (the shipped definition, an
// administrator's override, and a runtime layer written while the system
// runs). Readers see the layers merged, top-level member by member, the later
// layer winning; a writer changes only the layer that owns what it changes.
//
// Typical use:
//     SzList *names = QLIBCSzListAlloc(1024);
//     KESTServiceEnum(&names);                            // valid definitions only
//     if (KESTServiceIsPackage(name) == 1) {
//         servicecfg_config_info_get(name, SERVICECFG_INFO_CUSTOM, &items);
//         ... change items ...
//         servicecfg_config_info_set(name, SERVICECFG_INFO_CUSTOM, items);
//     }
// Objects handed out by the readers belong to the caller (json_object_put, or
// hold them in a ServiceJson); lists are the caller's string lists.
#pragma once

#include <json-c/json.h>

#include "lib/handle/handle.h"

struct SzList;

// Layers of a service's files, in merge order.
inline constexpr int SERVICECFG_LAYER_DEFINITION = 0;  // "/usr/kest/etc/kestservice.d/%s.cfg"
inline constexpr int SERVICECFG_LAYER_OVERRIDE = 1;  // "/usr/kest/etc/kestservice.override/%s.cfg"
inline constexpr int SERVICECFG_LAYER_RUNTIME = 2;   // "/run/kestservice/service/%s.cfg"

inline constexpr const char *SERVICECFG_DEFINITION_DIR = "/usr/kest/etc/kestservice.d";
inline constexpr const char *SERVICECFG_ERROR_DIR = "/usr/kest/etc/kestservice.d/error";

// Configuration info types: each names one list of texts in a service's files.
// A type argument is exactly one of these; they are not combined.
inline constexpr int SERVICECFG_INFO_VOLUME = 0x001;    // required_resource.volume
inline constexpr int SERVICECFG_INFO_SHARE = 0x002;     // required_resource.share
inline constexpr int SERVICECFG_INFO_UPSTART = 0x004;   // init_job_map.upstart
inline constexpr int SERVICECFG_INFO_SYSV = 0x008;      // init_job_map.sysv
inline constexpr int SERVICECFG_INFO_REQUIRED = 0x010;  // required_kestservice
inline constexpr int SERVICECFG_INFO_CONFLICT = 0x020;  // conflict_kestservice
inline constexpr int SERVICECFG_INFO_FIREWALL = 0x040;  // firewall_section_map
inline constexpr int SERVICECFG_INFO_CUSTOM = 0x080;    // custom (top level, runtime layer)
inline constexpr int SERVICECFG_INFO_REQUEST = 0x100;   // request_service

// Run keys of a service.
inline constexpr int SERVICECFG_RUNKEY_START = 1;  // starts automatically
inline constexpr int SERVICECFG_RUNKEY_STOP = 2;   // does not start
inline constexpr int SERVICECFG_RUNKEY_PAUSE = 3;  // starts automatically, paused

// Holds one reference to a json-c object.
using ServiceJson = JsonHandle;

// The path of a layer's file for service. 0, or -1 (ERR_BAD_PARAMETERS for a null
// argument, a size below 1 or an unknown layer; ERR_BUFFER_TOO_SMALL, path then
// empty, when the path does not fit in size bytes).
[[nodiscard]] int servicecfg_config_path_get(int layer, const char *service, char *path, int size);

// 0 when the definition file at path parses as JSON and its members have the
// types and contents the store requires; -1 otherwise (ERR_BAD_PARAMETERS,
// ERR_NOT_EXIST, ERR_SYSTEM, ERR_FORMAT), with the reason logged.
[[nodiscard]] int servicecfg_validate(const char *path);

// Pushes the path of every valid definition file onto *list (which may move).
// Invalid ones are moved into the error directory and not listed. 0, or -1.
[[nodiscard]] int servicecfg_enum(SzList **list);

// The object of one layer of service (an empty object for a missing override
// or runtime file), or null. An override or runtime file whose top level is
// not an object is deleted.
[[nodiscard]] json_object *servicecfg_root_object_get_layer(const char *service, int layer);

// The three layers merged: each top-level member of the override, then of the
// runtime layer, replaces the definition's member of that name whole. Null
// when the definition cannot be had.
[[nodiscard]] json_object *servicecfg_root_object_get(const char *service);

// Writes object as pretty-printed JSON to path with mode 0644, creating the
// directory. The content reaches path only by rename of a synced temporary
// file next to it: a failure leaves the old file as it was and no temporary
// file. 0, or -1 (ERR_BAD_PARAMETERS, ERR_MKDIR_FAILED, ERR_OPEN_FAILED,
// ERR_WRITE_FAILED, ERR_RENAME_FAILED, ERR_SYSTEM).
[[nodiscard]] int servicecfg_json_file_write(const char *path, json_object *object);

// Writes object as the given layer of service. 0, or -1.
[[nodiscard]] int servicecfg_root_object_set(const char *service, json_object *object, int layer);

// Pushes each text element of the array member key of container that *list
// does not hold yet, in order. The list's count afterwards, 0 when the member
// is absent or not an array, -1 on bad arguments or a failed push.
[[nodiscard]] int servicecfg_list_get_from_array(json_object *container, const char *key,
                                                 SzList **list);

// Adds the merged texts of the info type to *list (texts already there stay
// and are not added twice). 0, or -1.
[[nodiscard]] int servicecfg_config_info_get(const char *service, int type, SzList **list);

// Stores list (in its order) as the info type in the layer that owns it; a
// null or empty list removes the member from that layer. 0, or -1.
[[nodiscard]] int servicecfg_config_info_set(const char *service, int type, const SzList *list);

// Copies the merged top-level text member key into buffer (cut to size).
// 1 when copied, 0 when absent (buffer untouched), -1 on error.
[[nodiscard]] int servicecfg_string_value_get(const char *service, const char *key, char *buffer,
                                              int size);

// Stores the service's run key (SERVICECFG_RUNKEY_*) from its auto_start and
// pause members. 0, or -1.
[[nodiscard]] int servicecfg_service_runkey_get(const char *service, int *runKey);

// 1 when the service's "is_package" is exactly "yes", else 0.
[[nodiscard]] int KESTServiceIsPackage(const char *service);

// 1 when the service starts automatically (run key 1 or 3), else 0.
[[nodiscard]] int KESTServiceIsEnabled(const char *service);

// Pushes the name of every service with a valid definition onto *list. 0, or -1.
[[nodiscard]] int KESTServiceEnum(SzList **list);
