#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/list/list_internal.h"

namespace {

int Position(const SzList *list, int index, const char *text) {
    const int order = SzListOrder(list->mode);
    if (order == SZLIST_UNSORTED) {
        return index;
    }
    // Equal texts go before the equal item found, so repeats are allowed.
    const SzListSearch found = SzListBinarySearch(list, text, order);
    return found.result >= 0 ? found.result : -found.result - 1;
}

}  // namespace

int QLIBCSzListInsert(SzList **handle, int index, const char *text) {
    if (handle == nullptr || *handle == nullptr || text == nullptr || index < 0) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    SzList *list = *handle;
    const int position = Position(list, index, text);
    const size_t length = strlen(text);
    int64_t needed = static_cast<int64_t>(length) + 1 + kSzListPointer;
    if (position > list->count) {
        needed += static_cast<int64_t>(position - list->count) * kSzListPointer;
    }

    // The old block is kept until the text is copied: text may point into it.
    SzList *target = list;
    while (target->freeSize < needed) {
        SzList *larger = SzListRepack(target, 2 * static_cast<int64_t>(target->capacity));
        if (target != list) {
            free(target);
        }
        if (larger == nullptr) {
            KEST_ERR(ERR_OUT_OF_MEMORY);
            return -1;
        }
        target = larger;
    }

    target->lowMark -= length + 1;
    memcpy(target->lowMark, text, length + 1);
    if (position < target->count) {
        memmove(&target->items[position + 1], &target->items[position],
                sizeof(char *) * static_cast<size_t>(target->count - position));
        ++target->count;
    } else {
        for (int i = target->count; i < position; ++i) {
            target->items[i] = target->emptySlot;
        }
        target->count = position + 1;
    }
    target->items[position] = target->lowMark;
    target->freeSize -= static_cast<int32_t>(needed);
    if (target != list) {
        free(list);
        *handle = target;
    }
    return position;
}

int QLIBCSzListPush(SzList **handle, const char *text) {
    if (handle == nullptr || *handle == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    return QLIBCSzListInsert(handle, (*handle)->count, text);
}
