#include <endian.h>

#include <cstring>

#include "lib/list/hash_internal.h"
#include "lib/list/list.h"

namespace {

// Sum of the key's little-endian 32-bit words, the last one padded with zeros.
uint32_t Home(const SzHash *hash, const char *key) {
    const size_t length = strlen(key);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t word;
        memcpy(&word, key + i, sizeof word);
        sum += le32toh(word);
    }
    for (int shift = 0; i < length; ++i, shift += 8) {
        sum += static_cast<uint32_t>(static_cast<unsigned char>(key[i])) << shift;
    }
    return sum % static_cast<uint32_t>(hash->buckets);
}

bool IsEmpty(const SzHashEntry &entry) {
    return entry.key == nullptr && entry.value == nullptr;
}

}  // namespace

int SzHashLookup(const SzHash *hash, const char *key) {
    const int start = static_cast<int>(Home(hash, key));
    int i = start;
    do {
        const SzHashEntry &entry = hash->entries[i];
        if (IsEmpty(entry)) {
            return -1;
        }
        if (entry.key != nullptr && strcmp(entry.key, key) == 0) {
            return i;
        }
        i = i + 1 == hash->buckets ? 0 : i + 1;
    } while (i != start);
    return -1;
}

int SzHashSlot(const SzHash *hash, const char *key) {
    const int start = static_cast<int>(Home(hash, key));
    if (IsEmpty(hash->entries[start])) {
        return start;
    }
    int firstRemoved = -1;
    int i = start;
    do {
        const SzHashEntry &entry = hash->entries[i];
        if (IsEmpty(entry)) {
            return firstRemoved >= 0 ? firstRemoved : i;
        }
        if (entry.key == nullptr) {
            // A removed home bucket is passed over while a later bucket is free.
            if (firstRemoved < 0 && i != start) {
                firstRemoved = i;
            }
        } else if (strcmp(entry.key, key) == 0) {
            return i;
        }
        i = i + 1 == hash->buckets ? 0 : i + 1;
    } while (i != start);
    if (firstRemoved >= 0) {
        return firstRemoved;
    }
    // Every other bucket is live: a removed home bucket is the only place left.
    return hash->entries[start].key == nullptr ? start : -1;
}

int SzHashFreshSlot(const SzHash *hash, const char *key) {
    int i = static_cast<int>(Home(hash, key));
    while (!IsEmpty(hash->entries[i])) {
        i = i + 1 == hash->buckets ? 0 : i + 1;
    }
    return i;
}
