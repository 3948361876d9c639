#include <syslog.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "lib/error/error.h"
#include "lib/volume/volume.h"

namespace {

struct Prefix {
    const char *text;
    int32_t type;
    bool numbered;  // the rest must be digits up to the end or a "/"
};

// Longer prefixes first: every one of them begins with "/volume".
constexpr Prefix kPrefixes[] = {
    {"/volumeX", VOLUME_PATH_X, true},        {"/volumeUSB", VOLUME_PATH_USB, false},
    {"/volumeSATA", VOLUME_PATH_SATA, false}, {"/volumeGluster", VOLUME_PATH_GLUSTER, false},
    {"/volume", VOLUME_PATH_VOLUME, true},
};

bool DigitsToEnd(const char *rest) {
    for (; *rest != '\0' && *rest != '/'; ++rest) {
        if (!isdigit(static_cast<unsigned char>(*rest))) {
            return false;
        }
    }
    return true;
}

int32_t LeadingNumber(const char *rest) {
    long long value = 0;
    for (; isdigit(static_cast<unsigned char>(*rest)); ++rest) {
        value = value * 10 + (*rest - '0');
        if (value > INT_MAX) {
            return INT_MAX;
        }
    }
    return static_cast<int32_t>(value);
}

}  // namespace

int KESTVolumePathParse(const char *path, VOLUME_PATH *out) {
    if (path == nullptr || out == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    for (const Prefix &prefix : kPrefixes) {
        size_t length = strlen(prefix.text);
        if (strncmp(path, prefix.text, length) != 0) {
            continue;
        }
        const char *rest = path + length;
        if (prefix.numbered && !DigitsToEnd(rest)) {
            break;
        }
        out->number = LeadingNumber(rest);
        out->pathType = prefix.type;
        return 1;
    }
    syslog(LOG_DEBUG, "%s:%d NOT supported volume path: %s", KEST_SRC_NAME, __LINE__, path);
    return 0;
}
