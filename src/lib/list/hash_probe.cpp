#include <cstring>

#include "lib/list/hash_internal.h"
#include "lib/list/list.h"

namespace {

// Sum of the key's little-endian 32-bit words, the last one padded with zeros.
uint32_t Home(const SzHash *hash, const char *key) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(key);
    uint32_t sum = 0;
    for (;;) {
        uint32_t word = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            if (*bytes == '\0') {
                return (sum + word) % static_cast<uint32_t>(hash->buckets);
            }
            word |= static_cast<uint32_t>(*bytes++) << shift;
        }
        sum += word;
    }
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
