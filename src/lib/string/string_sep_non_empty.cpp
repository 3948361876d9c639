#include <cstring>

#include "lib/string/string.h"

char *QLIBCStrSepNonEmpty(char **cursor, const char *separators) {
    if (cursor == nullptr || *cursor == nullptr || separators == nullptr) {
        return nullptr;
    }
    char *token;
    while ((token = strsep(cursor, separators)) != nullptr) {
        if (*token != '\0') {
            return token;
        }
    }
    return nullptr;
}
