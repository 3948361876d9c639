// Host checks of a virtual-machine guest: may this guest be updated, given the
// operating system and the virtualization package of the appliance that hosts it?
//
// The compatibility check calls UPDTCheckGuestHost on guest platforms only
// (KESTConfIsVmPlatform). It asks the guest's host-query tool for the host's
// build and package version, or lets the preparation tool decide for old
// guests. The other operations are its parts: each takes the tool's output
// line as it came, so that the decisions can be tried on any text.
#pragma once

#include <cstdint>

inline constexpr const char *kGuestHostTool = "/usr/kest/bin/kestvorsatool";
inline constexpr const char *kGuestPrepareTool = "/usr/kest/bin/kestvorsaupgradeprepare";
inline constexpr const char *kGuestVersionPath = "/etc.defaults/VERSION";

inline constexpr int32_t kGuestOldBuildLimit =
    7279;  // up to this build the preparation tool decides
inline constexpr int32_t kGuestMinHostBuild = 7267;
inline constexpr int32_t kGuestMinHostBuildQ4 = 1;
inline constexpr int32_t kGuestMinHostSmallFix = 0;
inline constexpr const char *kGuestMinPackageVersion = "1.2.0-7405";
inline constexpr const char *kGuestMinPackageVersionQ4 = "1.0.0-0001";

// Results of the host check.
inline constexpr int kGuestHostOk = 0;
inline constexpr int kGuestHostTooOld = 1;  // host system too old, or preparation tool did not exit
inline constexpr int kGuestCheckFailed = 2;    // tool missing or failing, bad output, tool refused
inline constexpr int kGuestPackageTooOld = 3;  // host virtualization package too old
inline constexpr int kGuestNoBuild = -1;       // own build unreadable, or out of memory

// 0, 1, 2, 3 or -1 as above; 0 at once on ali_orsa platforms. Logs, writes nothing.
[[nodiscard]] int UPDTCheckGuestHost();

// The host system's line of the host-query tool ({"buildnumber": B, "smallfixnumber": S})
// against the minimum (minBuild, kGuestMinHostSmallFix): 0 when the pair reaches it,
// 1 when it is smaller, 2 when the line is not such an object.
[[nodiscard]] int UPDTGuestHostSystemResult(const char *line, int32_t minBuild);

// The package line ({"version": "1.2.0-7405"}) against minimum: 0, 2 or 3 as
// UPDTGuestComparePackageVersion, 2 also when the line is not such an object.
[[nodiscard]] int UPDTGuestHostPackageResult(const char *line, const char *minimum);

// Compares a host package version with minimum, both split at ".", "-" and "_"
// into base-10 parts. The host (cut to 31 characters) needs 3 parts and the
// minimum 4, else 2. Parts are compared in order while the host has any, a part
// the minimum lacks counting as 0: 3 at the first smaller host part, 0 at the
// first larger one or when the host runs out of parts.
[[nodiscard]] int UPDTGuestComparePackageVersion(const char *host, const char *minimum);
