#include <unicode/ustring.h>

#include <cstdlib>

#include "lib/error/error.h"
#include "lib/string/string.h"

int QLIBCUtf16StrUpper(const UChar *text, UChar **buffer, int capacity) {
    if (buffer == nullptr || capacity <= 0 || text == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = u_strToUpper(*buffer, capacity, text, -1, "", &status);
    // A result of exactly capacity units comes back as a mere warning but
    // without its terminator; callers read the buffer as a terminated text,
    // so that case is enlarged like an overflow.
    if (length < capacity) {
        if (U_FAILURE(status)) {
            KEST_ERR(ERR_UNICODE_FAILED);
            return -1;
        }
        return length;
    }
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
        KEST_ERR(ERR_UNICODE_FAILED);
        return -1;
    }
    const int32_t units = length + 1;
    auto *larger =
        static_cast<UChar *>(realloc(*buffer, sizeof(UChar) * static_cast<size_t>(units)));
    if (larger == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    *buffer = larger;
    status = U_ZERO_ERROR;
    length = u_strToUpper(*buffer, units, text, -1, "", &status);
    if (U_FAILURE(status) || length >= units) {
        KEST_ERR(ERR_UNICODE_FAILED);
        return -1;
    }
    return length;
}
