#include <json-c/json.h>
#include <syslog.h>

#include <cstring>
#include <memory>

#include "checks/guest.h"
#include "checks/version_text.h"
#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/string/string.h"

namespace {

constexpr int kVersionListSize = 32;
constexpr size_t kHostVersionSize = 32;
constexpr int kHostVersionMinParts = 3;
constexpr int kMinimumVersionMinParts = 4;

struct JsonPut {
    void operator()(json_object *object) const { json_object_put(object); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

struct ListHolder {
    SzList *list;
    ~ListHolder() { QLIBCSzListFree(list); }
};

// The member name of object when it has one of type, else null.
json_object *Member(json_object *object, const char *name, json_type type) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(object, name, &member) || !json_object_is_type(member, type)) {
        return nullptr;
    }
    return member;
}

// Splits version at the version separators into *list. False when it cannot.
bool Split(const char *version, ListHolder *parts) {
    parts->list = QLIBCSzListAlloc(kVersionListSize);
    return parts->list != nullptr && QLIBCStrTok(version, ".-_", &parts->list) >= 0;
}

}  // namespace

int UPDTGuestHostSystemResult(const char *line, int32_t minBuild) {
    Json root(json_tokener_parse(line));
    if (root == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to parse json %s", KEST_SRC_NAME, __LINE__, line);
        return kGuestCheckFailed;
    }
    json_object *build = Member(root.get(), "buildnumber", json_type_int);
    json_object *smallFix = Member(root.get(), "smallfixnumber", json_type_int);
    if (build == nullptr || smallFix == nullptr) {
        syslog(LOG_ERR, "%s:%d Json format error %s", KEST_SRC_NAME, __LINE__, line);
        return kGuestCheckFailed;
    }
    const int32_t hostBuild = json_object_get_int(build);
    const int32_t hostSmallFix = json_object_get_int(smallFix);
    if (hostBuild < minBuild || (hostBuild == minBuild && hostSmallFix < kGuestMinHostSmallFix)) {
        syslog(LOG_ERR, "%s:%d host orsa version not compatible [%d,%d,%d,%d]", KEST_SRC_NAME,
               __LINE__, hostBuild, hostSmallFix, minBuild, kGuestMinHostSmallFix);
        return kGuestHostTooOld;
    }
    return kGuestHostOk;
}

int UPDTGuestHostPackageResult(const char *line, const char *minimum) {
    Json root(json_tokener_parse(line));
    if (root == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to parse json %s", KEST_SRC_NAME, __LINE__, line);
        return kGuestCheckFailed;
    }
    json_object *version = Member(root.get(), "version", json_type_string);
    if (version == nullptr) {
        syslog(LOG_ERR, "%s:%d Json format error %s", KEST_SRC_NAME, __LINE__, line);
        return kGuestCheckFailed;
    }
    return UPDTGuestComparePackageVersion(json_object_get_string(version), minimum);
}

int UPDTGuestComparePackageVersion(const char *host, const char *minimum) {
    char hostText[kHostVersionSize] = {};
    std::strncpy(hostText, host, sizeof hostText - 1);
    ListHolder hostParts{nullptr};
    if (!Split(hostText, &hostParts)) {
        syslog(LOG_ERR, "%s:%d Failed to tokenize old package version", KEST_SRC_NAME, __LINE__);
        return kGuestCheckFailed;
    }
    ListHolder minParts{nullptr};
    if (!Split(minimum, &minParts)) {
        syslog(LOG_ERR, "%s:%d Failed to tokenize", KEST_SRC_NAME, __LINE__);
        return kGuestCheckFailed;
    }
    if (hostParts.list->count < kHostVersionMinParts) {
        syslog(LOG_ERR, "%s:%d Invalid old version %s", KEST_SRC_NAME, __LINE__, hostText);
        return kGuestCheckFailed;
    }
    if (minParts.list->count < kMinimumVersionMinParts) {
        syslog(LOG_ERR, "%s:%d Invalid new version %s", KEST_SRC_NAME, __LINE__, minimum);
        return kGuestCheckFailed;
    }
    for (int i = 0; i < hostParts.list->count; ++i) {
        const int32_t hostPart = UPDTVersionTextToInt32(hostParts.list->items[i]);
        const int32_t minPart =
            i < minParts.list->count ? UPDTVersionTextToInt32(minParts.list->items[i]) : 0;
        if (hostPart < minPart) {
            return kGuestPackageTooOld;
        }
        if (hostPart > minPart) {
            return kGuestHostOk;
        }
    }
    return kGuestHostOk;
}
