// The entry of updater: start-up, the command line, and the choice of exactly
// one mode, whose result is the exit status.
#include <syslog.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "boot/factory.h"
#include "checks/compat.h"
#include "common/execute.h"
#include "common/report.h"
#include "common/state.h"
#include "driver/modes.h"
#include "driver/options.h"
#include "hooks/hooks.h"
#include "lib/conf/conf.h"
#include "lib/error/error.h"

namespace {

constexpr const char *kDisableNcqScript = "/usr/kest/etc/rc.d/J30DisableNCQ.sh";

void DisableNcq() {
    if (access(kDisableNcqScript, F_OK) != 0) {
        return;
    }
    if (UPDTShellStatus(kDisableNcqScript) == 0) {
        syslog(LOG_ERR, "%s:%d Disable NCQ done", KEST_SRC_NAME, __LINE__);
    }
}

int RunMode(const char *invocation, const UPDT_OPTIONS &options) {
    networkInstall = access("/initrd", F_OK) != 0;
    if (networkInstall) {
        DisableNcq();
    }
    if (options.diskVersion) {
        if (!networkInstall) {
            syslog(LOG_ERR, "%s:%d Bad parameters: is network install: %d", KEST_SRC_NAME, __LINE__,
                   0);
            return -1;
        }
        return UPDTCheckDiskVersion(targetVolume);
    }
    if (options.recoverRoot[0] != '\0') {
        return UPDTCheckRecoverPatch(options.recoverRoot);
    }
    if (!networkInstall) {
        if (options.compatibility) {
            return CheckPackageSizeFullVolume();
        }
        if (options.preHooks) {
            return UPDTRunHooks(1);
        }
        if (options.postHooks) {
            return UPDTRunHooks(0);
        }
    }
    return UPDTRun(invocation, &options.run);
}

}  // namespace

int main(int argc, char **argv) {
    // An ignored SIGCHLD survives the exec of whoever started us, and with it
    // system() and every wait would lose the status of our children.
    signal(SIGCHLD, SIG_DFL);
    emmcBoot = KESTConfKeyIsYes("support_emmc_boot");
    syslog(LOG_ERR, "%s:%d Start of the updater...", KEST_SRC_NAME, __LINE__);
    UPDTLogWrite("Start of the update...");
    UPDTStateDefaults();

    UPDT_OPTIONS options;
    int exitStatus = 0;
    if (UPDTParseOptions(argc, argv, &options, &exitStatus)) {
        return exitStatus;
    }
    return RunMode(argv[0], options);
}
