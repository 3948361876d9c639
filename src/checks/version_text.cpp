#include "checks/version_text.h"

#include <cstdlib>
#include <limits>

int32_t UPDTVersionTextToInt32(const char *text) {
    const long value = std::strtol(text, nullptr, 10);
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

int64_t UPDTVersionTextToInt64(const char *text) {
    return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

int32_t UPDTVersionNumber(int32_t major, int32_t minor) {
    // The texts hold at most four characters each, so this cannot overflow.
    return major * 100 + minor % 100;
}
