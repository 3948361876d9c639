#include <strings.h>

#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"
#include "lib/keyvalue/keyvalue.h"

namespace {

KestConfCache usbStation = {0, 0};
KestConfCache supportRaid = {0, 0};

}  // namespace

int KESTConfKeyIsYesAt(const char *path, const char *key) {
    if (key == nullptr) {
        return 0;
    }
    // Room for "yes" in any case and no more: a longer value is not yes.
    char value[5] = {};
    if (QLIBCFileGetKeyValue(path, key, value, sizeof value, 0) < 0) {
        return 0;
    }
    return strcasecmp(value, "yes") == 0 ? 1 : 0;
}

int KESTConfCachedKeyIsYes(KestConfCache *cache, const char *path, const char *key) {
    if (!cache->answered) {
        cache->answered = 1;
        cache->answer = KESTConfKeyIsYesAt(path, key);
    }
    return cache->answer;
}

int KESTConfKeyIsYes(const char *key) {
    return KESTConfKeyIsYesAt(KEST_CONF_DEFAULTS_PATH, key);
}

int KESTConfIsUsbStation() {
    return KESTConfCachedKeyIsYes(&usbStation, KEST_CONF_DEFAULTS_PATH, "usbstation");
}

int KESTConfSupportRaid() {
    return KESTConfCachedKeyIsYes(&supportRaid, KEST_CONF_DEFAULTS_PATH, "supportraid");
}
