// Reading one key of a key-value file.
#include <sys/types.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"

using keyvalue_detail::LineReader;
using keyvalue_detail::Span;

int QLIBCFileGetKeyValue(const char *path, const char *key, char *buffer, int size, int flags) {
    if (flags < 0 || path == nullptr || key == nullptr || size < 0 ||
        (buffer == nullptr && size != 0)) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FileHandle file = keyvalue_detail::OpenForReading(path);
    if (!file) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    const size_t keyLength = strlen(key);
    const bool lastMatch = (flags & KEYVALUE_LAST_MATCH) != 0;
    LineReader line;
    // The value is kept apart from the line buffer so that, when the last line
    // decides, a later line cannot overwrite it, and so that the caller's
    // buffer is written only once the outcome is known.
    std::string value;
    bool found = false;
    while (getline(&line.data, &line.capacity, file.get()) >= 0) {
        Span field;
        if (!keyvalue_detail::LineHasKey(line.data, key, keyLength, &field)) {
            continue;
        }
        Span raw;
        found = keyvalue_detail::RawValue(line.data, field, &raw);
        if (found) {
            Span trimmed = keyvalue_detail::TrimSpan(line.data, raw);
            value.assign(line.data + trimmed.begin, trimmed.length);
        }
        if (!lastMatch) {
            break;
        }
    }
    // A read that fails part-way must not pass for a file without the key.
    if (ferror(file.get())) {
        KEST_ERR(keyvalue_detail::ReadErrorCode(errno));
        return -1;
    }
    file.reset();
    if (!found) {
        KEST_ERR(ERR_KEY_NOT_FOUND);
        return 0;
    }
    if (value.size() >= static_cast<size_t>(INT_MAX) ||
        (buffer != nullptr && value.size() + 1 > static_cast<size_t>(size))) {
        KEST_ERR(ERR_BUFFER_TOO_SMALL);
        return -1;
    }
    if (buffer != nullptr) {
        memcpy(buffer, value.c_str(), value.size() + 1);
    }
    return static_cast<int>(value.size() + 1);
}
