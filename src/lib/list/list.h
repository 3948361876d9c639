// String lists and string hashes of the platform support library.
//
// SzList is an ordered sequence of texts and SzHash a map from key texts to
// value texts; each lives in one self-contained heap block that carries copies
// of its texts inline, so building and dropping many short texts costs one
// allocation. Both may move to a larger block when they grow: every growing
// operation takes the address of the caller's handle and updates it. Texts
// returned by a container point into its block and stay valid until it grows,
// is emptied or is freed; copy them to keep them.
//
// Lists: QLIBCSzListAlloc, then QLIBCSzListPush/Insert (and Find, Get, Remove,
// Sort, Or, Dump2Str), read list->count directly, QLIBCSzListFree at the end.
// Hashes: QLIBCSzHashAlloc, QLIBCSzHashSetValue/GetValue/RemoveKey/EnumKey,
// read hash->count directly, QLIBCSzHashFree at the end.
#pragma once

#include <cstdint>

// Order modes of a list.
constexpr int SZLIST_UNSORTED = 0x0000;
constexpr int SZLIST_SORTED = 0x0001;       // byte order
constexpr int SZLIST_CASE_SORTED = 0x0010;  // case-insensitive, through the collator
// QLIBCSzListOr flag: build the union in a new list, leaving both inputs alone.
constexpr int SZLIST_OR_NEW = 0x1000;

// One heap block of `capacity` bytes: this header, then the item pointers
// growing upward, then free space, then the texts packed downward from the end
// of the block. The block's last byte is always 0 and is the shared empty text
// of filler items.
struct SzList {
    int32_t capacity;  // bytes of the whole block
    int32_t count;     // number of items
    int32_t freeSize;  // capacity less the header, the pointers and the texts stored since packing
    int32_t mode;      // SZLIST_UNSORTED, SZLIST_SORTED or SZLIST_CASE_SORTED
    char *lowMark;     // lowest byte used by the packed texts
    char *emptySlot;   // last byte of the block
    char *items[];     // count pointers into the block
};

// One heap block: this header, `buckets` entries, then `textCapacity` bytes of
// text area filled upward. An entry with both pointers null is empty; key null
// and value set marks a removed entry; both set is a live entry.
struct SzHashEntry {
    char *key;
    char *value;
};

struct SzHash {
    int32_t textCapacity;  // bytes of the text area
    int32_t textFree;      // bytes of the text area still unused
    int32_t buckets;       // number of entries
    int32_t count;         // number of live keys
    char *next;            // first unused byte of the text area
    SzHashEntry entries[];
};

// Lists.
[[nodiscard]] SzList *QLIBCSzListAlloc(int capacity);  // below 512 becomes 512
void QLIBCSzListFree(SzList *list);
[[nodiscard]] const char *QLIBCSzListGet(const SzList *list, int index);
[[nodiscard]] int QLIBCSzListFind(const SzList *list, const char *text);
[[nodiscard]] int QLIBCSzListCaseFind(const SzList *list, const char *text);
[[nodiscard]] int QLIBCSzListInsert(SzList **list, int index, const char *text);
[[nodiscard]] int QLIBCSzListPush(SzList **list, const char *text);
const char *QLIBCSzListRemove(SzList *list, int index);
void QLIBCSzListRemoveAll(SzList *list);
[[nodiscard]] SzList *QLIBCSzListExpand(SzList *list);
void QLIBCSzListSort(SzList *list, int mode);
void QLIBCSzListCompact(SzList *list);
[[nodiscard]] int QLIBCSzListDump2Str(const SzList *list, const char *separator, char *buffer,
                                      int size);
[[nodiscard]] SzList *QLIBCSzListOr(SzList **list, const SzList *other, int flags);

// Hashes.
[[nodiscard]] SzHash *QLIBCSzHashAlloc(int size);  // text area, below 512 becomes 512
void QLIBCSzHashFree(SzHash *hash);
[[nodiscard]] const char *QLIBCSzHashGetValue(const SzHash *hash, const char *key);
[[nodiscard]] int QLIBCSzHashSetValue(SzHash **hash, const char *key, const char *value);
const char *QLIBCSzHashRemoveKey(SzHash *hash, const char *key);
[[nodiscard]] int QLIBCSzHashEnumKey(const SzHash *hash, SzList **list);

// Pushes every non-empty token of text (cut as QLIBCStrSepNonEmpty cuts) onto
// *list (which may move). Returns the number of tokens pushed, -1 on failure.
// It lives with the lists because it builds one; the string family stays
// below the lists, whose case-insensitive order it supplies.
[[nodiscard]] int QLIBCStrTok(const char *text, const char *separators, SzList **list);
