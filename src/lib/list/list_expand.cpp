#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/list/list_internal.h"

SzList *SzListRepack(const SzList *list, int64_t newCapacity) {
    if (newCapacity > INT32_MAX) {
        return nullptr;
    }
    auto *packed = static_cast<SzList *>(malloc(static_cast<size_t>(newCapacity)));
    if (packed == nullptr) {
        return nullptr;
    }
    SzListInit(packed, static_cast<int32_t>(newCapacity));
    packed->mode = list->mode;
    packed->count = list->count;
    packed->freeSize -= list->count * kSzListPointer;
    for (int i = 0; i < list->count; ++i) {
        if (SzListIsFiller(list, i)) {
            packed->items[i] = packed->emptySlot;
            continue;
        }
        const size_t size = strlen(list->items[i]) + 1;
        packed->lowMark -= size;
        memcpy(packed->lowMark, list->items[i], size);
        packed->items[i] = packed->lowMark;
        packed->freeSize -= static_cast<int32_t>(size);
    }
    return packed;
}

SzList *QLIBCSzListExpand(SzList *list) {
    if (list == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    SzList *larger = SzListRepack(list, 2 * static_cast<int64_t>(list->capacity));
    if (larger == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    free(list);
    return larger;
}
