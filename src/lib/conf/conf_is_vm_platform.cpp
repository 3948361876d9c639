#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"

namespace {

KestConfCache vmPlatform = {0, 0};

}  // namespace

int KESTConfIsVmPlatformAt(KestConfCache *cache, const char *path) {
    static const char *const kGuestBios[] = {"kvmx64", "nextkvmx64", "kvmcloud"};
    if (!cache->answered) {
        cache->answered = 1;
        cache->answer = KESTConfKeyIsOneOfAt(path, "kestbios", kGuestBios, 3);
    }
    return cache->answer;
}

int KESTConfIsVmPlatform() {
    return KESTConfIsVmPlatformAt(&vmPlatform, KEST_CONF_DEFAULTS_PATH);
}
