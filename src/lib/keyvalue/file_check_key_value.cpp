// Testing a key of a key-value file against an expected word.
#include <syslog.h>

#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"

namespace {

// ASCII only, whatever the process locale: the words compared are settings
// such as "yes".
bool AsciiCaseEqual(const char *a, const char *b) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    while (*a != '\0' && lower(*a) == lower(*b)) {
        ++a;
        ++b;
    }
    return lower(*a) == lower(*b);
}

}  // namespace

int QLIBCFileCheckKeyValue(const char *path, const char *key, const char *expected, int fallback) {
    if (path == nullptr || key == nullptr || expected == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    char value[512] = {};
    int result = QLIBCFileGetKeyValue(path, key, value, sizeof(value), 0);
    if (result < 0) {
        // Debug only: many callers probe optional files and treat failure as "no".
        syslog(LOG_DEBUG, "%s:%d QLIBCFileGetKeyValue(%s) failed " KEST_ERR_FMT, KEST_SRC_NAME,
               __LINE__, key, KEST_ERR_ARGS);
        return 0;
    }
    if (result == 0) {
        return fallback;
    }
    return AsciiCaseEqual(value, expected) ? 1 : 0;
}
