// Layout helpers shared by the list modules of this family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/list/list.h"

constexpr int32_t kSzListMinCapacity = 512;
constexpr int32_t kSzListHeader = static_cast<int32_t>(offsetof(SzList, items));
constexpr int32_t kSzListPointer = static_cast<int32_t>(sizeof(char *));
// Bytes a fresh block can give to pointers and texts: the last byte of the
// block is the shared empty text and is never handed out.
constexpr int32_t SzListUsable(int32_t capacity) {
    return capacity - kSzListHeader - 1;
}

inline bool SzListIsFiller(const SzList *list, int index) {
    return list->items[index] == list->emptySlot;
}

// The order a list with this mode value keeps; byte order wins if both bits are set.
inline int SzListOrder(int mode) {
    if ((mode & SZLIST_SORTED) != 0) {
        return SZLIST_SORTED;
    }
    if ((mode & SZLIST_CASE_SORTED) != 0) {
        return SZLIST_CASE_SORTED;
    }
    return SZLIST_UNSORTED;
}

// Sets up an empty list in a block of capacity bytes.
void SzListInit(SzList *list, int32_t capacity);

// -1, 0, 1 under the order (byte order unless SZLIST_CASE_SORTED); -2 when a
// case-insensitive comparison fails.
int SzListCompare(int order, const char *a, const char *b);

struct SzListSearch {
    int result;   // index of an equal item, else -(insertion point)-1
    bool failed;  // a case-insensitive comparison failed; result encodes where it stopped
};

SzListSearch SzListBinarySearch(const SzList *list, const char *text, int order);

// First non-filler item equal to text under the order; result -1 when none;
// failed tells that some item could not be compared on the way.
SzListSearch SzListLinearSearch(const SzList *list, const char *text, int order);

// A copy of the list packed into a new block of newCapacity bytes (filler
// items stay filler items, dead text bytes are dropped); the list itself is
// left alone. Null when the block cannot be had; no code is recorded.
SzList *SzListRepack(const SzList *list, int64_t newCapacity);
