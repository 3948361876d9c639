#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/string/string.h"

int QLIBCStrTok(const char *text, const char *separators, SzList **list) {
    if (separators == nullptr || list == nullptr || *list == nullptr || text == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char *copy = strdup(text);
    if (copy == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int pushed = 0;
    char *cursor = copy;
    const char *token;
    while ((token = QLIBCStrSepNonEmpty(&cursor, separators)) != nullptr) {
        if (QLIBCSzListPush(list, token) < 0) {
            free(copy);
            return -1;
        }
        ++pushed;
    }
    free(copy);
    return pushed;
}
