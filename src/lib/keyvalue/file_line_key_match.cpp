// Key test of a single line for callers that walk a file themselves.
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/string/string.h"

int QLIBCFileLineKeyMatch(char *line, const char *key) {
    if (line == nullptr || key == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return 0;
    }
    TextHandle scratch(static_cast<char *>(malloc(strlen(line) + 1)));
    if (!scratch) {
        return 0;
    }
    if (line[0] == ';' || line[0] == '#') {
        return 0;
    }
    char *cursor = line;
    char *field = QLIBCStrSepNonEmpty(&cursor, "=");
    if (field == nullptr) {
        return 0;
    }
    if (QLIBCStrTrimSpace(field, scratch.get()) < 0) {
        return 0;
    }
    return strcmp(scratch.get(), key) == 0 ? 1 : 0;
}
