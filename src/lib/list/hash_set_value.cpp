#include <cstdlib>
#include <cstring>

#include "lib/list/hash_internal.h"
#include "lib/list/list.h"

int QLIBCSzHashSetValue(SzHash **handle, const char *key, const char *value) {
    if (handle == nullptr || *handle == nullptr || key == nullptr || value == nullptr) {
        return -1;
    }
    SzHash *hash = *handle;
    int slot = SzHashSlot(hash, key);
    if (slot < 0) {
        return -1;
    }
    const size_t valueLength = strlen(value);
    const bool present = hash->entries[slot].key != nullptr;
    if (present && valueLength <= strlen(hash->entries[slot].value)) {
        memmove(hash->entries[slot].value, value, valueLength + 1);
        return slot;
    }
    const size_t keyLength = present ? 0 : strlen(key);
    const int64_t needed =
        static_cast<int64_t>(valueLength) + 1 + (present ? 0 : static_cast<int64_t>(keyLength) + 1);

    // key and value may point into the old block, so it lives until they are copied.
    SzHash *target = SzHashMakeRoom(hash, needed);
    if (target == nullptr) {
        return -1;
    }
    if (target != hash) {
        slot = SzHashSlot(target, key);
        if (slot < 0) {
            free(target);
            return -1;
        }
    }
    SzHashEntry &entry = target->entries[slot];
    if (!present) {
        entry.key = SzHashAppend(target, key, keyLength);
        ++target->count;
    }
    entry.value = SzHashAppend(target, value, valueLength);
    if (target != hash) {
        free(hash);
        *handle = target;
    }
    return slot;
}
