#include <syslog.h>

#include <cstring>

#include "lib/error/error.h"
#include "lib/list/list.h"

int QLIBCSzListDump2Str(const SzList *list, const char *separator, char *buffer, int size) {
    if (list == nullptr || separator == nullptr || buffer == nullptr || size <= 0) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        syslog(LOG_ERR, "%s:%d Parameter error", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    memset(buffer, 0, static_cast<size_t>(size));
    const size_t separatorLength = strlen(separator);
    size_t length = 0;
    for (int i = 0; i < list->count; ++i) {
        const char *item = list->items[i];
        const size_t itemLength = strlen(item);
        const size_t joined = length + itemLength + (i > 0 ? separatorLength : 0);
        if (joined >= static_cast<size_t>(size)) {
            KEST_ERR(ERR_LIST_DUMP_TOO_LONG);
            return -1;
        }
        if (i > 0) {
            memcpy(buffer + length, separator, separatorLength);
            length += separatorLength;
        }
        memcpy(buffer + length, item, itemLength);
        length = joined;
    }
    return static_cast<int>(length);
}
