#include <cstring>

#include "common/execute.h"

int UPDTShellQuote(const char *value, char *out, size_t size) {
    if (value == nullptr || out == nullptr || size == 0) {
        return -1;
    }
    size_t length = 0;
    auto put = [&](const char *text) {
        const size_t n = std::strlen(text);
        if (length + n >= size) {
            return false;
        }
        std::memcpy(out + length, text, n);
        length += n;
        return true;
    };
    bool fits = put("'");
    for (const char *c = value; fits && *c != '\0'; ++c) {
        // Nothing is special inside single quotes except the quote itself, which
        // must close the quoting, appear escaped, and reopen it.
        const char single[2] = {*c, '\0'};
        fits = *c == '\'' ? put("'\\''") : put(single);
    }
    fits = fits && put("'");
    if (!fits) {
        out[0] = '\0';
        return -1;
    }
    out[length] = '\0';
    return static_cast<int>(length);
}

std::string UPDTShellWord(const char *value) {
    if (value == nullptr) {
        return "''";
    }
    // Each character becomes at most four ('\''), plus the two quotes and the end.
    std::string word(std::strlen(value) * 4 + 3, '\0');
    const int length = UPDTShellQuote(value, word.data(), word.size());
    word.resize(length < 0 ? 0 : static_cast<size_t>(length));
    return word;
}
