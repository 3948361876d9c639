// Version records of the installed system and of an update, and the upgrade-path
// rules between them.
//
// A caller zeroes a record, fills it with UPDTGetSysInfo (the system under a root
// directory) or UPDTGetPatchInfo (the unpacked update in a directory), and acts on
// the return value: a record is complete and valid only when its reader returned
// 0. On failure the reader stores one of the result codes below, which become the
// updater's exit status. UPDTCheckUpgradePath then compares two valid records.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr size_t kVersionUniqueSize = 129;
inline constexpr size_t kVersionProductSize = 33;
inline constexpr size_t kVersionOsNameSize = 9;

// Result codes of the readers and the upgrade-path check.
inline constexpr int32_t kResultSysVersion = 6;    // system VERSION unreadable or invalid
inline constexpr int32_t kResultPatchVersion = 7;  // update VERSION missing, unreadable or invalid
inline constexpr int32_t kResultSysUnique = 8;     // system kestinfo.conf has no unique
inline constexpr int32_t kResultPatchUnique = 9;   // update VERSION has no unique
inline constexpr int32_t kResultNotNewer = 10;     // update build not newer than the system's
inline constexpr int32_t kResultMajorTooOld = 13;  // a major version below 2
inline constexpr int32_t kResultNeedsStepping = 20;  // system older than the minimum build

// The version of an installed or running system.
struct UPDT_SYS_INFO {
    int32_t major;
    int32_t minor;
    int32_t versionNumber;  // major * 100 + minor % 100: 502 for 5.2
    int32_t buildNumber;
    int32_t buildPhase;
    char productVersion[kVersionProductSize];  // empty when the system names none
    char unique[kVersionUniqueSize];           // the model; equal for updates built for it
    char osName[kVersionOsNameSize];           // "ORSA" unless the platform names itself
};

// The version of an update, with the space its archives need once extracted (KiB).
struct UPDT_PATCH_INFO {
    char unique[kVersionUniqueSize];
    char productVersion[kVersionProductSize];
    int32_t major;
    int32_t minor;
    int32_t buildPhase;
    int32_t buildNumber;
    int32_t versionNumber;
    int64_t extractSize;
    int64_t packageExtractSize;
    int64_t indexdbExtractSize;
    int64_t hdpackImgExtractSize;
};

// Reads root's /etc.defaults/kestinfo.conf and /etc.defaults/VERSION ("/" for the
// running system). 0 when valid; -1 with 6 or 8 stored in *resultCode (untouched on
// success and on null arguments).
[[nodiscard]] int UPDTGetSysInfo(const char *root, UPDT_SYS_INFO *info, int32_t *resultCode);

// Reads dir/VERSION. 0 when valid; -1 with 7 or 9 stored in *resultCode.
[[nodiscard]] int UPDTGetPatchInfo(const char *dir, UPDT_PATCH_INFO *info, int32_t *resultCode);

// May patch follow sys directly? networkInstall lifts the minimum-build rule and,
// like allowSameBuild, accepts an equal build. 0 when it may, with an "Upgrade from
// version" line in the update log; -1 with 13, 20 (and extramsg in the message file)
// or 10 stored in *resultCode when it may not.
[[nodiscard]] int UPDTCheckUpgradePath(const UPDT_SYS_INFO *sys, const UPDT_PATCH_INFO *patch,
                                       int networkInstall, int allowSameBuild, int32_t *resultCode);
