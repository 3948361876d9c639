#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"

namespace {

KestConfCache q4Orsa = {0, 0};

}  // namespace

int KESTConfIsQ4OrsaAt(KestConfCache *cache, const char *path) {
    static const char *const kYes[] = {"yes"};
    if (!cache->answered) {
        cache->answered = 1;
        cache->answer = KESTConfKeyIsOneOfAt(path, "q4_orsa", kYes, 1);
    }
    return cache->answer;
}

int KESTConfIsQ4Orsa() {
    return KESTConfIsQ4OrsaAt(&q4Orsa, KEST_CONF_DEFAULTS_PATH);
}
