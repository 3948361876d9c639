#include <cstring>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/list/list_internal.h"

const char *QLIBCSzListGet(const SzList *list, int index) {
    if (list == nullptr || index < 0 || index >= list->count) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    return list->items[index];
}

const char *QLIBCSzListRemove(SzList *list, int index) {
    if (list == nullptr || list->count == 0 || index < 0 || index >= list->count) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    // Only the pointer is given back; the text's bytes stay until the next repack.
    const char *text = list->items[index];
    memmove(&list->items[index], &list->items[index + 1],
            sizeof(char *) * static_cast<size_t>(list->count - index - 1));
    --list->count;
    list->freeSize += kSzListPointer;
    return text;
}
