#include <unicode/ustring.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/string/string.h"
#include "lib/string/unicode_utf16.h"

UChar *KestUtf8ToUpperUtf16(const char *text, int32_t *units) {
    const size_t bytes = strlen(text);
    // ICU takes 32-bit lengths; the upper-cased form may triple in units and
    // each unit may take three bytes again when converted back.
    if (bytes > INT32_MAX / 32) {
        KEST_ERR(ERR_UNICODE_FAILED);
        return nullptr;
    }
    const int32_t wideCapacity = static_cast<int32_t>(2 * (bytes + 1) - 1);
    auto *wide = static_cast<UChar *>(malloc(sizeof(UChar) * static_cast<size_t>(wideCapacity)));
    if (wide == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    UErrorCode status = U_ZERO_ERROR;
    int32_t wideLength = 0;
    u_strFromUTF8(wide, wideCapacity, &wideLength, text, static_cast<int32_t>(bytes), &status);
    if (U_FAILURE(status) || wideLength >= wideCapacity) {
        free(wide);
        KEST_ERR(ERR_UNICODE_FAILED);
        return nullptr;
    }
    const int32_t upperCapacity = 2 * wideLength + 1;
    auto *upper = static_cast<UChar *>(malloc(sizeof(UChar) * static_cast<size_t>(upperCapacity)));
    if (upper == nullptr) {
        free(wide);
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    const int32_t upperLength = QLIBCUtf16StrUpper(wide, &upper, upperCapacity);
    free(wide);
    if (upperLength < 0) {
        free(upper);
        return nullptr;
    }
    *units = upperLength;
    return upper;
}
