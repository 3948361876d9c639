// String and Unicode helpers of the platform support library.
//
// These carry the library's parsing: QLIBCStrSepNonEmpty cuts a writable text
// into non-empty tokens, QLIBCStrTrimSpace normalises every key and value read
// from a configuration file (blanks and one pair of enclosing double quotes).
// Case-insensitive comparison and upper-casing of UTF-8 texts go through ICU
// (full case mapping and the root-locale collator, opened once by
// QLIBCOpenCollator and kept for the life of the process), so names with
// non-ASCII letters compare as users expect. QLIBCUtf8StrCaseCmp returns -2 on failure; callers
// must treat it as a failure, not as an ordering. The lists sit above this family (their
// case-insensitive order comes from here); QLIBCStrTok is theirs.
#pragma once

#include <unicode/ucol.h>
#include <unicode/umachine.h>

// The next non-empty token after *cursor, cut with strsep semantics (the
// separator that ends it is overwritten with a terminator); null when the text
// is used up, *cursor then being null. Null arguments give null.
char *QLIBCStrSepNonEmpty(char **cursor, const char *separators);

// Drops leading and trailing space, tab, line feed and carriage return, then
// one pair of enclosing double quotes. destination null (or equal to text)
// works in place; otherwise it must not lie inside text past its first byte.
// Returns the trimmed length, -1 with ERR_BAD_PARAMETERS.
[[nodiscard]] int QLIBCStrTrimSpace(char *text, char *destination);

// -1, 0 or 1 as a sorts before, equal to or after b ignoring case; -2 on
// failure (ERR_BAD_PARAMETERS, ERR_OUT_OF_MEMORY, ERR_UNICODE_FAILED).
[[nodiscard]] int QLIBCUtf8StrCaseCmp(const char *a, const char *b);

// Upper-cases text into destination (size bytes; null allowed with size 0).
// Returns the result's length in bytes even when it did not fit, in which case
// destination holds the empty text; -1 on failure.
[[nodiscard]] int QLIBCUtf8StrUpper(const char *text, char *destination, int size);

// Upper-cases the terminated UTF-16 text into the heap buffer *buffer of
// capacity units, enlarging it (and replacing *buffer) when the result does not
// fit. Returns the result's length in units, -1 on failure.
[[nodiscard]] int QLIBCUtf16StrUpper(const UChar *text, UChar **buffer, int capacity);

// The process-wide root-locale collator, or null with ERR_OPEN_FAILED (a later
// call tries again). Owned by the library; never close it.
[[nodiscard]] UCollator *QLIBCOpenCollator();
