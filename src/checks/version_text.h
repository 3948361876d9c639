// Number conversions shared by the two version readers.
#pragma once

#include <cstdint>

// Base-10 value of text as strtol reads it (leading blanks and a sign accepted,
// stops at the first non-digit, 0 without digits), held to the 32-bit range.
int32_t UPDTVersionTextToInt32(const char *text);
int64_t UPDTVersionTextToInt64(const char *text);

// major * 100 + minor % 100, the remainder taking the sign of minor.
int32_t UPDTVersionNumber(int32_t major, int32_t minor);
