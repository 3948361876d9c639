// The compatibility check for the user interface (mode -p).
//
// Before the user confirms an update, CheckPackageSizeFullVolume looks at the
// running system as the new version will see it and writes what the user must
// be told into kCompatResultPath: can_continue, reason (HTML made of texts of
// the update's own catalogue "<update>/texts/<language>/strings") and, when the
// user may go on after reading, leading_note. The first blocking finding
// (can_continue=no) ends the check; without one, the informing findings are
// joined (can_continue=yes). A passive cluster node checks nothing and leaves
// an earlier result file alone.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *kCompatResultPath = "/tmp/customized_reason";

// Results (the exit status of mode -p).
inline constexpr int kCompatNothingToShow = 0;  // also: passive cluster node
inline constexpr int kCompatShow = 62;          // see the result file; or the check could not run
inline constexpr int kCompatGuestHostTooOld = 59;
inline constexpr int kCompatGuestCheckFailed = 60;
inline constexpr int kCompatGuestPackageTooOld = 63;

// Checks the update against the installed packages and services and writes what the
// user interface shows. The value becomes the exit status.
int CheckPackageSizeFullVolume();

// A catalogue text made whole: text with its first "%s" replaced by value and
// every other byte, "%" included, as written; cut to size - 1 bytes.
void UPDTCompatFillText(const char *text, const char *value, char *buffer, size_t size);

// The text of key in the catalogue file, or an empty text (logged) when the
// catalogue lacks it or it does not fit size bytes.
void UPDTCompatCatalogueText(const char *catalogue, const char *key, char *buffer, int size);

// The version that a system up to the minimum build must be brought to first.
const char *UPDTCompatStepVersion(int32_t versionNumber, int32_t buildNumber);

// The major version of the document suite from its version text: the first
// "."-separated part read as a base-10 number; -1 (logged) when there is none.
int32_t UPDTCompatSuiteMajor(const char *version, const char *infoPath);
