#include <unicode/ustring.h>

#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/string/string.h"
#include "lib/string/unicode_utf16.h"

int QLIBCUtf8StrUpper(const char *text, char *destination, int size) {
    if (text == nullptr || size < 0 || (size > 0 && destination == nullptr)) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (*text == '\0') {
        if (size > 0) {
            *destination = '\0';
        }
        return 0;
    }
    int32_t units = 0;
    UChar *upper = KestUtf8ToUpperUtf16(text, &units);
    if (upper == nullptr) {
        return -1;
    }
    // One UTF-16 unit never needs more than three UTF-8 bytes; 6 leaves ample room.
    const int32_t narrowCapacity = 6 * units + 1;
    auto *narrow = static_cast<char *>(malloc(static_cast<size_t>(narrowCapacity)));
    if (narrow == nullptr) {
        free(upper);
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = 0;
    u_strToUTF8(narrow, narrowCapacity, &bytes, upper, units, &status);
    free(upper);
    if (U_FAILURE(status) || bytes >= narrowCapacity) {
        free(narrow);
        KEST_ERR(ERR_UNICODE_FAILED);
        return -1;
    }
    if (size > 0) {
        if (bytes >= size) {
            *destination = '\0';
        } else {
            memcpy(destination, narrow, static_cast<size_t>(bytes) + 1);
        }
    }
    free(narrow);
    return bytes;
}
