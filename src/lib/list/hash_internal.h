// Layout and probing helpers shared by the hash modules of this family.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/list/list.h"

constexpr int32_t kSzHashBuckets = 31;
constexpr int32_t kSzHashMinText = 512;

inline char *SzHashTextArea(SzHash *hash) {
    return reinterpret_cast<char *>(hash->entries + hash->buckets);
}

// Bucket of the entry holding key, or -1 when the key is absent.
int SzHashLookup(const SzHash *hash, const char *key);

// Bucket to store key in: its live entry, else a free one; -1 when none.
int SzHashSlot(const SzHash *hash, const char *key);

// Bucket for a key known to be absent from a hash with no removed entries
// and at least one empty bucket (a block being rebuilt): the same bucket
// SzHashSlot would give, without comparing keys.
int SzHashFreshSlot(const SzHash *hash, const char *key);

// A zeroed hash block with these dimensions, or null.
SzHash *SzHashCreate(int64_t buckets, int64_t textCapacity);

// The block to store `needed` more text bytes in: the hash itself, or a
// rebuilt larger one that the caller swaps in (freeing the old block) after
// copying its texts. Null when no block can be had.
SzHash *SzHashMakeRoom(SzHash *hash, int64_t needed);

// Copies text with its terminator to the end of the used text area.
char *SzHashAppend(SzHash *hash, const char *text, size_t length);
