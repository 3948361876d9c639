#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/keyvalue/keyvalue.h"

namespace {

// The markers keep the answer for the rest of the boot; one that cannot be
// made only costs a fresh reading next time.
void Mark(const char *marker) {
    const int fd = QLIBCFileOpenShared(marker, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        syslog(LOG_ERR, "%s:%d Failed to touch '%s'", KEST_SRC_NAME, __LINE__, marker);
        return;
    }
    close(fd);
}

}  // namespace

int KESTConfSystemDrRunningAt(const char *confPath, const char *yesMarker, const char *noMarker) {
    if (access(yesMarker, F_OK) == 0) {
        return 1;
    }
    if (access(noMarker, F_OK) == 0) {
        return 0;
    }
    if (QLIBCFileCheckKeyValue(confPath, "runsystemdr", "yes", 0) == 1) {
        Mark(yesMarker);
        return 1;
    }
    Mark(noMarker);
    return 0;
}

int KESTConfSystemDrRunning() {
    return KESTConfSystemDrRunningAt(KEST_CONF_CURRENT_PATH, KEST_CONF_SYSTEM_DR_MARKER,
                                     KEST_CONF_NO_SYSTEM_DR_MARKER);
}
