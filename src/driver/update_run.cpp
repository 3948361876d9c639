#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boot/flash.h"
#include "checks/capacity.h"
#include "common/report.h"
#include "driver/modes.h"
#include "driver/run.h"
#include "driver/run_steps.h"
#include "lib/error/error.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

namespace {

// Where the forward road of a run ended.
enum class Ending {
    Return,    // failed before anything needs undoing
    Rollback,  // failed after the flash write: undo it
    Finished,  // succeeded
};

Ending Fail(UPDT_RUN *run, int32_t code, char stage, Ending ending) {
    run->resultCode = code;
    run->stage = stage;
    return ending;
}

// Nothing may be written before these pass.
Ending RunChecks(UPDT_RUN *run) {
    const UPDT_RUN_FLAGS &flags = *run->flags;
    if (flags.smallUpdate) {
        const int code = UPDTCheckSmallUpdateIdentity();
        return code == 0 ? Ending::Finished : Fail(run, code, kStageArguments, Ending::Return);
    }
    if (groupUpdate) {
        return Ending::Finished;
    }
    const int32_t code = CheckPackageSize(networkInstall, &run->patch);
    if (code != 0) {
        syslog(LOG_ERR, "%s:%d fail to analyze, error = %d, %s", KEST_SRC_NAME, __LINE__, code,
               std::strerror(errno));
        return Fail(run, code, kStageArguments, Ending::Return);
    }
    return Ending::Finished;
}

Ending RunFlashUpdate(UPDT_RUN *run) {
    char marker[512];
    // A marker that cannot be named is not there: the flash update runs.
    if (QLIBCPathJoin(marker, sizeof marker, updateDir, "noflashupdate") &&
        access(marker, F_OK) == 0) {
        syslog(LOG_ERR, "%s:%d ==== Skip flash update ====", KEST_SRC_NAME, __LINE__);
        run->noRollback = true;
        return Ending::Finished;
    }
    syslog(LOG_ERR, "%s:%d ==== Start flash update ====", KEST_SRC_NAME, __LINE__);
    syslog(LOG_ERR, "%s:%d This is X86 platform", KEST_SRC_NAME, __LINE__);
    switch (UPDTFlashUpdate(run->invocationPath, run->flags, &run->resultCode, &run->stage)) {
        case UPDT_FLASH_DONE:
            break;
        case UPDT_FLASH_ROLLBACK:
            return Ending::Rollback;
        default:
            return Ending::Return;
    }
    syslog(LOG_ERR, "%s:%d ==== Finish flash update ====", KEST_SRC_NAME, __LINE__);
    run->noRollback = false;
    return Ending::Finished;
}

void Finish(UPDT_RUN *run) {
    static constexpr const char *kDone =
        "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
    UPDTProgressSet(kStageCopy, 100);
    syslog(LOG_ERR, "%s:%d ==== Finish updater post-action ====", KEST_SRC_NAME, __LINE__);
    UPDTDumpDatabases();
    run->resultCode = 0;
    run->stage = run->flags->silentFinish ? kStageDoneSilent : kStageDone;
    UPDTProgressSet(run->stage, 0);
    syslog(LOG_ERR, "%s:%d %s", KEST_SRC_NAME, __LINE__, kDone);
    UPDTLogWrite(kDone);
}

Ending Forward(UPDT_RUN *run) {
    const int entered = UPDTEnterUpdateDir(run->invocationPath);
    if (entered != 0) {
        return Fail(run, entered, kStageArguments, Ending::Return);
    }
    if (const Ending checked = RunChecks(run); checked != Ending::Finished) {
        return checked;
    }
    UPDTRunManutil();
    if (const Ending flashed = RunFlashUpdate(run); flashed != Ending::Finished) {
        return flashed;
    }
    UPDTProgressSet(kStageCopy, 0);
    if (!UPDTRunCopySteps(run)) {
        return Ending::Rollback;
    }
    Finish(run);
    return Ending::Finished;
}

// Undoes a flash write that the run must not keep. False when the backup directory
// must be kept because the old images could not be put back.
bool Rollback(const UPDT_RUN &run) {
    if (run.noRollback || groupUpdate) {
        return true;
    }
    const int restored = UPDTRollbackBootImages();
    if (restored == kRollbackNotMounted) {
        return false;
    }
    UPDTCleanStaging();
    return restored == 0;
}

void RemoveImageBackup() {
    char path[512];
    // A cut path would name some other directory: nothing is removed then.
    const int code = QLIBCPathJoin(path, sizeof path, targetVolume, "kestb@ckup")
                         ? QLIBCProcExec("/bin/rm", "-rf", path, nullptr, nullptr)
                         : -1;
    if (code != 0) {
        syslog(LOG_ERR, "%s:%d fail to remove %s [%d]", KEST_SRC_NAME, __LINE__, path, code);
    }
}

int FailureEnd(const UPDT_RUN &run) {
    UPDTResetUpgradeReason();
    char text[128];
    std::snprintf(text, sizeof text, "Failed to accomplish the update! (errno = %d)",
                  run.resultCode);
    syslog(LOG_ERR, "%s:%d %s", KEST_SRC_NAME, __LINE__, text);
    UPDTLogWrite(text);
    UPDTProgressSet(run.stage, -run.resultCode);
    return run.resultCode;
}

int Return(UPDT_RUN *run, bool removeImageBackup) {
    if (removeImageBackup) {
        RemoveImageBackup();
    }
    if (fchdir(run->savedDir) != 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d fail to return to the starting directory, errno = %d, %s",
               KEST_SRC_NAME, __LINE__, error, std::strerror(error));
        run->resultCode = kRunNoReturn;
    }
    close(run->savedDir);
    run->savedDir = -1;
    if (run->resultCode == 0) {
        UPDTProgressSet(run->stage, 0);
        return 0;
    }
    return FailureEnd(*run);
}

}  // namespace

int UPDTRun(const char *invocationPath, const UPDT_RUN_FLAGS *flags) {
    UPDT_RUN run = {};
    run.invocationPath = invocationPath;
    run.flags = flags;
    run.savedDir = -1;
    run.stage = kStageArguments;
    const int opened = UPDTOpenCurrentDir(&run.savedDir);
    if (opened != 0) {
        run.resultCode = opened;
        return FailureEnd(run);
    }
    switch (Forward(&run)) {
        case Ending::Finished:
            return Return(&run, true);
        case Ending::Rollback:
            return Return(&run, Rollback(run));
        case Ending::Return:
        default:
            return Return(&run, false);
    }
}
