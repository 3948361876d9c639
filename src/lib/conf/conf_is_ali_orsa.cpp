#include <cstring>

#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"
#include "lib/keyvalue/keyvalue.h"

namespace {

KestConfCache aliOrsa = {0, 0};

}  // namespace

int KESTConfIsAliOrsaAt(KestConfCache *cache, const char *path) {
    if (!cache->answered) {
        cache->answered = 1;
        // Unlike the other yes/no settings this one is exactly "yes", case included.
        char value[16] = {};
        cache->answer = QLIBCFileGetKeyValue(path, "ali_orsa", value, sizeof value, 0) > 0 &&
                                std::strcmp(value, "yes") == 0
                            ? 1
                            : 0;
    }
    return cache->answer;
}

int KESTConfIsAliOrsa() {
    return KESTConfIsAliOrsaAt(&aliOrsa, KEST_CONF_DEFAULTS_PATH);
}
