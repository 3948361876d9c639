#include <cstdlib>

#include "lib/error/error.h"
#include "lib/string/string.h"
#include "lib/string/unicode_utf16.h"

int QLIBCUtf8StrCaseCmp(const char *a, const char *b) {
    if (a == nullptr || b == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -2;
    }
    UCollator *collator = QLIBCOpenCollator();
    if (collator == nullptr) {
        return -2;
    }
    int32_t lengthA = 0;
    UChar *upperA = KestUtf8ToUpperUtf16(a, &lengthA);
    if (upperA == nullptr) {
        return -2;
    }
    int32_t lengthB = 0;
    UChar *upperB = KestUtf8ToUpperUtf16(b, &lengthB);
    if (upperB == nullptr) {
        free(upperA);
        return -2;
    }
    const UCollationResult order = ucol_strcoll(collator, upperA, lengthA, upperB, lengthB);
    free(upperA);
    free(upperB);
    switch (order) {
        case UCOL_LESS:
            return -1;
        case UCOL_GREATER:
            return 1;
        default:
            return 0;
    }
}
