#include <json-c/json.h>
#include <syslog.h>

#include <cstring>

#include "checks/guest.h"
#include "checks/version_text.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "lib/string/string.h"

namespace {

constexpr int kVersionListSize = 32;
constexpr size_t kHostVersionSize = 32;
constexpr int kHostVersionMinParts = 3;
constexpr int kMinimumVersionMinParts = 4;

// The member name of object when it has one of type, else null.
json_object *Member(json_object *object, const char *name, json_type type) {
    json_object *member = nullptr;
    if (!json_object_object_get_ex(object, name, &member) || !json_object_is_type(member, type)) {
        return nullptr;
    }
    return member;
}

// Splits version at the version separators into *list. False when it cannot.
bool Split(const char *version, ListHandle *parts) {
    parts->reset(QLIBCSzListAlloc(kVersionListSize));
    return *parts && QLIBCStrTok(version, ".-_", parts->out()) >= 0;
}

}  // namespace

int UPDTGuestHostSystemResult(const char *line, int32_t minBuild) {
    JsonHandle root(json_tokener_parse(line));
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
    JsonHandle root(json_tokener_parse(line));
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
    ListHandle hostParts;
    if (!Split(hostText, &hostParts)) {
        syslog(LOG_ERR, "%s:%d Failed to tokenize old package version", KEST_SRC_NAME, __LINE__);
        return kGuestCheckFailed;
    }
    ListHandle minParts;
    if (!Split(minimum, &minParts)) {
        syslog(LOG_ERR, "%s:%d Failed to tokenize", KEST_SRC_NAME, __LINE__);
        return kGuestCheckFailed;
    }
    if (hostParts->count < kHostVersionMinParts) {
        syslog(LOG_ERR, "%s:%d Invalid old version %s", KEST_SRC_NAME, __LINE__, hostText);
        return kGuestCheckFailed;
    }
    if (minParts->count < kMinimumVersionMinParts) {
        syslog(LOG_ERR, "%s:%d Invalid new version %s", KEST_SRC_NAME, __LINE__, minimum);
        return kGuestCheckFailed;
    }
    for (int i = 0; i < hostParts->count; ++i) {
        const int32_t hostPart = UPDTVersionTextToInt32(hostParts->items[i]);
        const int32_t minPart =
            i < minParts->count ? UPDTVersionTextToInt32(minParts->items[i]) : 0;
        if (hostPart < minPart) {
            return kGuestPackageTooOld;
        }
        if (hostPart > minPart) {
            return kGuestHostOk;
        }
    }
    return kGuestHostOk;
}
