// Listing the section names ("[name]" lines) of a sectioned key-value file.
#include <sys/types.h>
#include <cerrno>
#include <cstring>

#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "lib/string/string.h"

using keyvalue_detail::LineReader;

namespace {

constexpr size_t kSectionLineMax = 1023;  // bytes, newline included

bool IsSectionSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// "[" in the first column and, apart from trailing white space, "]" at the end.
bool SectionHeaderParse(const char *line) {
    if (line[0] != '[') {
        return false;
    }
    size_t end = strlen(line);
    while (end > 1 && IsSectionSpace(line[end - 1])) {
        --end;
    }
    return end > 1 && line[end - 1] == ']';
}

}  // namespace

int QLIBCFileEnumSection(const char *path, SzList **list) {
    if (list == nullptr || *list == nullptr || path == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FileHandle file = keyvalue_detail::OpenForReading(path);
    if (!file) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    LineReader line;
    ssize_t length;
    while ((length = getline(&line.data, &line.capacity, file.get())) >= 0) {
        if (!SectionHeaderParse(line.data)) {
            continue;
        }
        if (static_cast<size_t>(length) > kSectionLineMax) {
            return -1;
        }
        char header[kSectionLineMax + 1] = {};
        memcpy(header, line.data, length);
        if (QLIBCStrTrimSpace(header, nullptr) < 0) {
            return -1;
        }
        char *open = strchr(header, '[');
        char *close = strrchr(header, ']');
        *close = '\0';
        if (QLIBCSzListPush(list, open + 1) < 0) {
            return -1;
        }
    }
    if (ferror(file.get())) {
        KEST_ERR(keyvalue_detail::ReadErrorCode(errno));
        return -1;
    }
    return (*list)->count;
}
