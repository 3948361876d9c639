#include <cstring>

#include "lib/conf/conf_internal.h"
#include "lib/keyvalue/keyvalue.h"

int KESTConfKeyIsOneOfAt(const char *path, const char *key, const char *const *values, int count) {
    // A value that does not fit is none of the words, as an unreadable one.
    char value[16] = {};
    if (QLIBCFileGetKeyValue(path, key, value, sizeof value, 0) <= 0) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(value, values[i]) == 0) {
            return 1;
        }
    }
    return 0;
}
