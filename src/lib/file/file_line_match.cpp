#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/string/string.h"

namespace {

using Text = TextHandle;

// Upper-cases into a buffer sized by the result, not by the source: some
// letters grow when upper-cased, and a result that did not fit would come
// back empty and match anything.
Text UpperCopy(const char *text) {
    int length = QLIBCUtf8StrUpper(text, nullptr, 0);
    if (length < 0) {
        return nullptr;
    }
    Text upper(static_cast<char *>(std::malloc(static_cast<size_t>(length) + 1)));
    if (upper == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    if (QLIBCUtf8StrUpper(text, upper.get(), length + 1) != length) {
        return nullptr;
    }
    return upper;
}

Text Copy(const char *text, int flags) {
    if ((flags & FILE_MATCH_CASELESS) != 0) {
        return UpperCopy(text);
    }
    Text copy(strdup(text));
    if (copy == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
    }
    return copy;
}

bool EndsWith(const char *text, size_t length, const char *suffix) {
    size_t suffixLength = std::strlen(suffix);
    return suffixLength <= length &&
           std::memcmp(text + length - suffixLength, suffix, suffixLength) == 0;
}

}  // namespace

int QLIBCFileLineMatch(const char *text, const char *pattern, int flags) {
    if (text == nullptr || pattern == nullptr || flags < 0) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    if (text[0] == ';' || text[0] == '#') {
        return 0;
    }
    Text line = Copy(text, flags);
    if (line == nullptr) {
        return 0;
    }
    Text wanted = Copy(pattern, flags);
    if (wanted == nullptr) {
        return 0;
    }
    if ((flags & FILE_MATCH_PREFIX) != 0) {
        return std::strncmp(line.get(), wanted.get(), std::strlen(wanted.get())) == 0 ? 1 : 0;
    }
    if ((flags & FILE_MATCH_SUFFIX) != 0) {
        const char *newline = std::strrchr(line.get(), '\n');
        size_t length = newline != nullptr ? static_cast<size_t>(newline - line.get())
                                           : std::strlen(line.get());
        return EndsWith(line.get(), length, wanted.get()) ? 1 : 0;
    }
    return std::strstr(line.get(), wanted.get()) != nullptr ? 1 : 0;
}
