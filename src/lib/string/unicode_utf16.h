// Conversion steps shared by the UTF-8 case helpers of this family.
#pragma once

#include <unicode/umachine.h>

// The UTF-16 form of text, upper-cased, in a malloc'ed terminated buffer;
// *units receives its length. Null on failure with the code recorded
// (ERR_OUT_OF_MEMORY or ERR_UNICODE_FAILED, invalid UTF-8 included).
UChar *KestUtf8ToUpperUtf16(const char *text, int32_t *units);
