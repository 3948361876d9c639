#include "lib/list/hash_internal.h"
#include "lib/list/list.h"

const char *QLIBCSzHashGetValue(const SzHash *hash, const char *key) {
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    const int slot = SzHashLookup(hash, key);
    return slot >= 0 ? hash->entries[slot].value : nullptr;
}

const char *QLIBCSzHashRemoveKey(SzHash *hash, const char *key) {
    if (hash == nullptr || key == nullptr) {
        return nullptr;
    }
    const int slot = SzHashLookup(hash, key);
    if (slot < 0) {
        return nullptr;
    }
    // The value pointer stays behind: it marks the bucket as removed, so
    // probes for keys stored past it keep going.
    hash->entries[slot].key = nullptr;
    --hash->count;
    return hash->entries[slot].value;
}

int QLIBCSzHashEnumKey(const SzHash *hash, SzList **list) {
    if (hash == nullptr) {
        return -1;
    }
    int keys = 0;
    for (int i = 0; i < hash->buckets; ++i) {
        const char *key = hash->entries[i].key;
        if (key == nullptr) {
            continue;
        }
        if (list != nullptr && QLIBCSzListPush(list, key) < 0) {
            return -1;
        }
        ++keys;
    }
    return keys;
}
