#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "boot/recover_patch.h"
#include "common/execute.h"
#include "common/report.h"
#include "driver/run.h"
#include "driver/run_steps.h"
#include "lib/conf/conf.h"
#include "lib/error/error.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kSasTool = "sas_fw_upgrade_tool";

// A small update brings the storage firmware tool along by copy; failures only cost
// the tool, not the update.
void CopyStorageFirmwareTool() {
    char source[512];
    if (!QLIBCPathJoin(source, sizeof source, updateDir, kSasTool) || access(source, X_OK) != 0) {
        return;
    }
    char target[512];
    // A target that cannot be named is an old tool that cannot be removed.
    const bool named = QLIBCPathJoin(target, sizeof target, targetVolume, kSasTool);
    if (!named ||
        (access(target, F_OK) == 0 && QLIBCProcExec("/bin/rm", "-rf", target, nullptr, nullptr))) {
        syslog(LOG_ERR, "%s:%d remove %s fail [%m]", KEST_SRC_NAME, __LINE__, target);
    }
    char dir[1024];
    char volume[1024];
    char command[4096];
    const bool quoted = UPDTShellQuote(updateDir, dir, sizeof dir) >= 0 &&
                        UPDTShellQuote(targetVolume, volume, sizeof volume) >= 0;
    if (!quoted ||
        !UPDTFormatCommand(command, sizeof command, "/bin/cp -rf %s/%s %s/%s", dir, kSasTool,
                           volume, kSasTool) ||
        UPDTExecute(command) != 0) {
        syslog(LOG_ERR, "%s:%d %s fail.", KEST_SRC_NAME, __LINE__, command);
    }
}

}  // namespace

bool UPDTRunCopySteps(UPDT_RUN *run) {
    const UPDT_RUN_FLAGS &flags = *run->flags;
    // A group's coordinator stages the archive itself.
    if (!groupUpdate) {
        if ((flags.imageBackup || !flags.smallUpdate) && !KESTConfIsUsbStation() &&
            UPDTBackupRecoverPatch() != 0 && KESTConfSupportDualHead()) {
            // Without the recover patch the other head could not follow this system.
            syslog(LOG_ERR, "%s:%d Failed to backup image", KEST_SRC_NAME, __LINE__);
            run->resultCode = kRunMigrationFailed;
            run->stage = kStageCopy;
            return false;
        }
        if (!flags.smallUpdate && UPDTStageArchive(&flags, &run->patch) != 0) {
            run->resultCode = kRunStagingFailed;
            run->stage = kStageCopy;
            return false;
        }
    }
    if (flags.smallUpdate) {
        CopyStorageFirmwareTool();
    }
    return true;
}
