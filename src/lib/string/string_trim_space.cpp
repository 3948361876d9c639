#include <cstdint>
#include <cstring>

#include "lib/error/error.h"
#include "lib/string/string.h"

namespace {

// Vertical tab and form feed are deliberately not blanks: values may carry them.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

int QLIBCStrTrimSpace(char *text, char *destination) {
    if (text == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const size_t length = strlen(text);
    const auto base = reinterpret_cast<uintptr_t>(text);
    const auto target = reinterpret_cast<uintptr_t>(destination);
    // A destination inside the text would be overwritten while it is still being read.
    if (destination != nullptr && target > base && target <= base + length) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *out = destination != nullptr ? destination : text;

    const char *start = text;
    while (IsBlank(*start)) {
        ++start;
    }
    if (*start == '\0') {
        *out = '\0';
        return 0;
    }
    const char *end = text + length - 1;
    while (IsBlank(*end)) {
        --end;
    }
    if (end > start && *start == '"' && *end == '"') {
        ++start;
        --end;
    }
    const size_t kept = static_cast<size_t>(end + 1 - start);
    memmove(out, start, kept);
    out[kept] = '\0';
    return static_cast<int>(kept);
}
