#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/list/list_internal.h"

void SzListInit(SzList *list, int32_t capacity) {
    list->capacity = capacity;
    list->count = 0;
    list->freeSize = SzListUsable(capacity);
    list->mode = SZLIST_UNSORTED;
    list->emptySlot = reinterpret_cast<char *>(list) + capacity - 1;
    *list->emptySlot = '\0';
    list->lowMark = list->emptySlot;
}

SzList *QLIBCSzListAlloc(int capacity) {
    if (capacity < kSzListMinCapacity) {
        capacity = kSzListMinCapacity;
    }
    auto *list = static_cast<SzList *>(malloc(static_cast<size_t>(capacity)));
    if (list == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SzListInit(list, capacity);
    return list;
}

void QLIBCSzListFree(SzList *list) {
    free(list);
}

void QLIBCSzListRemoveAll(SzList *list) {
    if (list == nullptr) {
        return;
    }
    list->count = 0;
    list->freeSize = SzListUsable(list->capacity);
    list->lowMark = list->emptySlot;
}
