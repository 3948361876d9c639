#include <syslog.h>
#include <unistd.h>

#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/keyvalue/keyvalue.h"

namespace {

int dualHead = -1;

// The markers keep the answer for the rest of the boot; one that cannot be
// made only costs a fresh reading next time.
void Mark(const char *marker) {
    if (QLIBCFileTouch(marker) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", KEST_SRC_NAME, __LINE__, marker);
    }
}

int Decide(const char *confPath, const char *yesMarker, const char *noMarker) {
    if (access(yesMarker, F_OK) == 0) {
        return 1;
    }
    if (access(noMarker, F_OK) == 0) {
        return 0;
    }
    if (QLIBCFileCheckKeyValue(confPath, "support_dual_head", "yes", 0) == 1) {
        Mark(yesMarker);
        return 1;
    }
    Mark(noMarker);
    return 0;
}

}  // namespace

int KESTConfSupportDualHeadAt(int *cache, const char *confPath, const char *yesMarker,
                              const char *noMarker) {
    if (*cache == -1) {
        *cache = Decide(confPath, yesMarker, noMarker);
    }
    return *cache;
}

int KESTConfSupportDualHead() {
    return KESTConfSupportDualHeadAt(&dualHead, KEST_CONF_DEFAULTS_PATH, KEST_CONF_DUAL_HEAD_MARKER,
                                     KEST_CONF_NOT_DUAL_HEAD_MARKER);
}
