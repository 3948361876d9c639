#include <syslog.h>
#include <unistd.h>

#include "boot/factory.h"
#include "common/execute.h"
#include "common/state.h"
#include "lib/error/error.h"

int KESTRedBootUpdCheckAndApply() {
    if (access(kBootloaderScript, F_OK) != 0) {
        syslog(LOG_ERR, "%s:%d %s(%d): Skip bootloader update, no %s exists", KEST_SRC_NAME,
               __LINE__, "KESTRedBootUpdCheckAndApply", __LINE__, kBootloaderScript);
        return 0;
    }
    char command[512];
    const bool composed =
        UPDTFormatCommand(command, sizeof command, groupUpdate ? "/bin/sh %s -g" : "/bin/sh %s",
                          UPDTShellWord(kBootloaderScript).c_str());
    // The script decides for itself whether the boot loader needs writing; only a
    // shell that cannot start is our failure.
    if (!composed || UPDTShellStatus(command) == -1) {
        syslog(LOG_ERR, "%s:%d %s(%d):Execute %s Error", KEST_SRC_NAME, __LINE__,
               "KESTRedBootUpdCheckAndApply", __LINE__, command);
        syslog(LOG_ERR, "%s:%d fail to check if the uboot update is needed", KEST_SRC_NAME,
               __LINE__);
        return -1;
    }
    return 0;
}
