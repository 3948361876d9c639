#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/list/hash_internal.h"
#include "lib/list/list.h"

SzHash *SzHashCreate(int64_t buckets, int64_t textCapacity) {
    if (buckets > INT32_MAX / 4 || textCapacity > INT32_MAX) {
        return nullptr;
    }
    const size_t bytes = offsetof(SzHash, entries) +
                         sizeof(SzHashEntry) * static_cast<size_t>(buckets) +
                         static_cast<size_t>(textCapacity);
    auto *hash = static_cast<SzHash *>(calloc(1, bytes));
    if (hash == nullptr) {
        return nullptr;
    }
    hash->textCapacity = static_cast<int32_t>(textCapacity);
    hash->textFree = hash->textCapacity;
    hash->buckets = static_cast<int32_t>(buckets);
    hash->next = SzHashTextArea(hash);
    return hash;
}

char *SzHashAppend(SzHash *hash, const char *text, size_t length) {
    char *copy = hash->next;
    memcpy(copy, text, length + 1);
    hash->next += length + 1;
    hash->textFree -= static_cast<int32_t>(length + 1);
    return copy;
}

namespace {

// Re-stores the live pairs in bucket order, dropping dead bytes and removed entries.
SzHash *Rebuild(const SzHash *hash, int64_t buckets, int64_t textCapacity) {
    SzHash *rebuilt = SzHashCreate(buckets, textCapacity);
    if (rebuilt == nullptr) {
        return nullptr;
    }
    for (int i = 0; i < hash->buckets; ++i) {
        const SzHashEntry &entry = hash->entries[i];
        if (entry.key == nullptr) {
            continue;
        }
        const int slot = SzHashFreshSlot(rebuilt, entry.key);
        rebuilt->entries[slot].key = SzHashAppend(rebuilt, entry.key, strlen(entry.key));
        rebuilt->entries[slot].value = SzHashAppend(rebuilt, entry.value, strlen(entry.value));
        ++rebuilt->count;
    }
    return rebuilt;
}

}  // namespace

SzHash *SzHashMakeRoom(SzHash *hash, int64_t needed) {
    const int64_t buckets = hash->buckets;
    const int64_t unused = buckets - hash->count;
    const float freeShare = static_cast<float>(unused) / static_cast<float>(buckets);
    const int64_t newBuckets = freeShare < 0.25f ? 4 * buckets - 5 : buckets;
    if (hash->textFree > needed) {
        return newBuckets == buckets ? hash : Rebuild(hash, newBuckets, hash->textCapacity);
    }
    // Room for what is asked plus, for every unused bucket, one more key of the average size so
    // far.
    const int64_t perKey = hash->count > 0 ? hash->textCapacity / hash->count : needed;
    return Rebuild(hash, newBuckets, hash->textCapacity + needed + unused * perKey);
}

SzHash *QLIBCSzHashAlloc(int size) {
    SzHash *hash = SzHashCreate(kSzHashBuckets, size < kSzHashMinText ? kSzHashMinText : size);
    if (hash == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
    }
    return hash;
}

void QLIBCSzHashFree(SzHash *hash) {
    free(hash);
}
