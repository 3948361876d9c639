#include <cstdint>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/list/list_internal.h"

namespace {

// Appends every real item of from to *to, in from's order. *to must be
// unordered so that pushes land at the end.
bool PushAll(SzList **to, const SzList *from) {
    for (int i = 0; i < from->count; ++i) {
        if (!SzListIsFiller(from, i) && QLIBCSzListPush(to, from->items[i]) < 0) {
            return false;
        }
    }
    return true;
}

// Appends the items of b that are not in `in` (byte or case equality by
// order); with dedupeTarget the growing *to is searched instead.
bool PushMissing(SzList **to, const SzList *in, const SzList *b, int order, bool dedupeTarget) {
    const int compareOrder = order == SZLIST_CASE_SORTED ? order : SZLIST_UNSORTED;
    for (int j = 0; j < b->count; ++j) {
        if (SzListIsFiller(b, j)) {
            continue;
        }
        const SzListSearch found =
            SzListLinearSearch(dedupeTarget ? *to : in, b->items[j], compareOrder);
        if (found.failed) {
            return false;
        }
        if (found.result < 0 && QLIBCSzListPush(to, b->items[j]) < 0) {
            return false;
        }
    }
    return true;
}

// Walks the ordered a and b together and appends to *to each item of b that a
// does not hold. a is read by index: it may be *to itself and move.
bool MergeMissing(SzList **to, const SzList *const *a, const SzList *b, int order) {
    const int countA = (*a)->count;
    int i = 0;
    int j = 0;
    while (i < countA && j < b->count) {
        const int result = SzListCompare(order, b->items[j], (*a)->items[i]);
        if (result == -2) {
            return false;
        }
        if (result < 0) {
            if (QLIBCSzListPush(to, b->items[j]) < 0) {
                return false;
            }
            ++j;
        } else if (result == 0) {
            ++j;
        } else {
            ++i;
        }
    }
    for (; j < b->count; ++j) {
        if (QLIBCSzListPush(to, b->items[j]) < 0) {
            return false;
        }
    }
    return true;
}

// Union into A itself.
bool OrInPlace(SzList **handle, const SzList *b, int orderA, int orderB) {
    const int modeA = (*handle)->mode;
    if (orderA == SZLIST_UNSORTED) {
        QLIBCSzListCompact(*handle);
        if (orderB == SZLIST_UNSORTED) {
            return PushMissing(handle, nullptr, b, SZLIST_UNSORTED, true);
        }
        const int ownCount = (*handle)->count;
        if (!PushAll(handle, b)) {
            return false;
        }
        for (int i = ownCount - 1; i >= 0; --i) {
            const SzListSearch found = SzListBinarySearch(b, (*handle)->items[i], orderB);
            if (found.failed) {
                return false;
            }
            if (found.result >= 0) {
                (void)QLIBCSzListRemove(*handle, i);
            }
        }
        return true;
    }
    // Appends go to the end while A is marked unordered; one sort puts them in place.
    QLIBCSzListSort(*handle, SZLIST_UNSORTED);
    const bool added = orderB == SZLIST_UNSORTED ? PushMissing(handle, nullptr, b, orderA, true)
                                                 : MergeMissing(handle, handle, b, orderA);
    QLIBCSzListSort(*handle, modeA);
    return added;
}

// Union into a new list; A and B stay as they are.
bool OrNew(SzList **result, const SzList *a, const SzList *b, int orderA, int orderB) {
    if (orderA == SZLIST_UNSORTED && orderB == SZLIST_UNSORTED) {
        return PushAll(result, a) && PushMissing(result, a, b, SZLIST_UNSORTED, false);
    }
    if (orderA == SZLIST_UNSORTED) {
        if (!PushAll(result, b)) {
            return false;
        }
        for (int i = 0; i < a->count; ++i) {
            if (SzListIsFiller(a, i)) {
                continue;
            }
            const SzListSearch found = SzListBinarySearch(b, a->items[i], orderB);
            if (found.failed) {
                return false;
            }
            if (found.result < 0 && QLIBCSzListPush(result, a->items[i]) < 0) {
                return false;
            }
        }
        return true;
    }
    if (orderB == SZLIST_UNSORTED) {
        return PushAll(result, a) && PushMissing(result, nullptr, b, orderA, true);
    }
    if (!PushAll(result, a) || !MergeMissing(result, &a, b, orderA)) {
        return false;
    }
    QLIBCSzListSort(*result, a->mode);
    return true;
}

}  // namespace

SzList *QLIBCSzListOr(SzList **handle, const SzList *other, int flags) {
    if (handle == nullptr || *handle == nullptr || other == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    const int orderA = SzListOrder((*handle)->mode);
    const int orderB = SzListOrder(other->mode);
    if (orderA != SZLIST_UNSORTED && orderB != SZLIST_UNSORTED && orderA != orderB) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    if ((flags & SZLIST_OR_NEW) == 0) {
        if (other == *handle) {
            // A list already holds all of itself; appending from it while it moves would read freed
            // memory.
            QLIBCSzListCompact(*handle);
            return *handle;
        }
        return OrInPlace(handle, other, orderA, orderB) ? *handle : nullptr;
    }
    const SzList *a = *handle;
    const int64_t capacity = static_cast<int64_t>(a->capacity) - a->freeSize +
                             static_cast<int64_t>(other->capacity) - other->freeSize;
    if (capacity > INT32_MAX) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    SzList *result = QLIBCSzListAlloc(static_cast<int>(capacity));
    if (result == nullptr) {
        return nullptr;
    }
    if (!OrNew(&result, a, other, orderA, orderB)) {
        QLIBCSzListFree(result);
        return nullptr;
    }
    return result;
}
