// Reading many keys of a key-value file into a string hash.
#include <syslog.h>

#include <cerrno>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "lib/string/string.h"

using keyvalue_detail::LineReader;

namespace {}  // namespace

int QLIBCFileGetKeys(const char *path, const SzList *keys, SzHash **hash, const char *separators) {
    if (hash == nullptr || *hash == nullptr || separators == nullptr || path == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ListHandle wanted(QLIBCSzListAlloc(512));
    if (!wanted) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    FileHandle file = keyvalue_detail::OpenForReading(path);
    if (!file) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (keys != nullptr) {
        SzList *merged = QLIBCSzListOr(wanted.out(), keys, 0);
        if (merged == nullptr) {
            syslog(LOG_ERR, "%s:%d QLIBCSzListOr() failed!! kesterr=[0x%04X]", KEST_SRC_NAME,
                   __LINE__, static_cast<unsigned>(QLIBCErrGet()));
            return -1;
        }
    }
    // Each wanted key counts once, at its first line; without wanted keys a
    // later line replaces the value of an earlier one.
    const bool all = wanted->count == 0;
    LineReader line;
    while (getline(&line.data, &line.capacity, file.get()) >= 0) {
        if (line.data[0] == ';' || line.data[0] == '#') {
            continue;
        }
        char *cursor = line.data;
        char *key = QLIBCStrSepNonEmpty(&cursor, separators);
        if (key == nullptr || cursor == nullptr) {
            continue;
        }
        char *value = cursor;
        if (QLIBCStrTrimSpace(key, nullptr) < 0 || QLIBCStrTrimSpace(value, nullptr) < 0) {
            continue;
        }
        if (all) {
            (void)QLIBCSzHashSetValue(hash, key, value);
            continue;
        }
        int index = QLIBCSzListFind(wanted.get(), key);
        if (index < 0) {
            continue;
        }
        (void)QLIBCSzHashSetValue(hash, key, value);
        QLIBCSzListRemove(wanted.get(), index);
        if (wanted->count == 0) {
            break;
        }
    }
    if (ferror(file.get())) {
        KEST_ERR(keyvalue_detail::ReadErrorCode(errno));
        return -1;
    }
    return (*hash)->count;
}
