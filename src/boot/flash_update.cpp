#include <syslog.h>
#include <unistd.h>

#include <cstring>

#include "boot/boot.h"
#include "boot/factory.h"
#include "boot/flash.h"
#include "common/report.h"
#include "common/result.h"
#include "common/update_dir.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"

namespace {

// Network tool archives that earlier systems left on the boot partition.
constexpr const char *kStaleArchives[] = {"i211Tools.tgz", "i211-tools.txz",
                                          "realtek-r8168-pg-tools.txz"};
constexpr int kVerifyTries = 5;
constexpr unsigned kFreshMountPause = 5;  // seconds

// This run's image table: the restore of a rollback needs to know what was installed.
UPDT_BOOT_IMAGE workingTable[kBootImageCount];

struct FlashRun {
    const UPDT_RUN_FLAGS &flags;
    int32_t *resultCode;
    char *stage;

    UPDT_FLASH_OUTCOME Fail(int32_t code, char letter, UPDT_FLASH_OUTCOME outcome) const {
        *resultCode = code;
        *stage = letter;
        return outcome;
    }
};

bool RemoveStaleArchives() {
    for (const char *name : kStaleArchives) {
        if (UPDTRemoveBootFile(name) == -1) {
            return false;
        }
    }
    return true;
}

// Opens a new saved directory and enters the update directory again, as the run's
// set-up does. 0 or the set-up's result code.
int EnterUpdateDirAgain(const char *invocationPath) {
    int savedDir = -1;
    const int opened = UPDTOpenCurrentDir(&savedDir);
    if (opened != 0) {
        return opened;
    }
    // Only the set-up's checks count here: the run keeps the directory it saved first.
    const FdHandle saved(savedDir);
    return UPDTEnterUpdateDir(invocationPath);
}

bool MountBootPartition() {
    if (KESTBootMount() != 0) {
        syslog(LOG_ERR, "%s:%d fail to unlock boot partition", KEST_SRC_NAME, __LINE__);
        return false;
    }
    return true;
}

// Installs until the images verify on a fresh mount. On success the boot partition
// is still mounted.
UPDT_FLASH_OUTCOME InstallAndVerify(const FlashRun &run) {
    for (int retry = 0;;) {
        if (KESTBootInstallPatch(workingTable, kBootImageCount, run.flags.smallUpdate) != 0) {
            syslog(LOG_ERR, "%s:%d failed to install images", KEST_SRC_NAME, __LINE__);
            if (!groupUpdate) {
                (void)KESTBootRestorePatch(workingTable, kBootImageCount);
            }
            KESTBootUmount();
            return run.Fail(kRunInstallFailed, kStageFlash, UPDT_FLASH_RETURN);
        }
        UPDTProgressSet(kStageFlash, 60);
        if (run.flags.smallUpdate) {
            return UPDT_FLASH_DONE;
        }
        // Read back from the device, not from what this mount or the device's own
        // cache still hold; a failed flush of that cache leaves the verification to
        // read what it can.
        KESTBootUmount();
        sleep(kFreshMountPause);
        (void)KESTBootFlushDevice(kBootDevice);
        if (!MountBootPartition()) {
            return run.Fail(kRunFlashFailed, kStageFlash, UPDT_FLASH_RETURN);
        }
        if (KESTBootVerifyPatch(kBootMountPoint) == 0 && UPDTVerifyInstalledChecksums() == 0) {
            return UPDT_FLASH_DONE;
        }
        syslog(LOG_ERR, "%s:%d failed to verify images, retry %d", KEST_SRC_NAME, __LINE__, retry);
        if (groupUpdate) {
            KESTBootUmount();
            return run.Fail(kRunFlashFailed, kStageFlash, UPDT_FLASH_RETURN);
        }
        if (++retry == kVerifyTries) {
            KESTBootUmount();
            return run.Fail(kRunFlashFailed, kStageFlash, UPDT_FLASH_ROLLBACK);
        }
    }
}

// The boot partition: examine, back up, install and verify.
UPDT_FLASH_OUTCOME UpdateBootPartition(const FlashRun &run) {
    if (!MountBootPartition()) {
        return run.Fail(kRunFlashFailed, kStageFlash, UPDT_FLASH_RETURN);
    }
    UPDTProgressSet(kStageFlash, 10);
    if (KESTBootInitPatch(workingTable, kBootImageCount) != 0) {
        syslog(LOG_ERR, "%s:%d fail to initialize patch info", KEST_SRC_NAME, __LINE__);
        KESTBootUmount();
        return run.Fail(kRunImageTableFailed, kStageFlash, UPDT_FLASH_RETURN);
    }
    UPDTProgressSet(kStageFlash, 30);
    if (!groupUpdate && KESTBootBackupPatch(workingTable, kBootImageCount) != 0) {
        syslog(LOG_ERR, "%s:%d failed to backup images", KEST_SRC_NAME, __LINE__);
        KESTBootUmount();
        return run.Fail(kRunBackupFailed, kStageFlash, UPDT_FLASH_RETURN);
    }
    UPDTProgressSet(kStageFlash, 40);
    const UPDT_FLASH_OUTCOME installed = InstallAndVerify(run);
    if (installed != UPDT_FLASH_DONE) {
        return installed;
    }
    UPDTProgressSet(kStageFlash, 70);
    KESTBootUmount();
    UPDTProgressSet(kStageFlash, 80);
    return UPDT_FLASH_DONE;
}

// The factory partition, after the boot partition verified: failures roll back.
UPDT_FLASH_OUTCOME UpdateFactoryPartition(const FlashRun &run) {
    if (UPDTFactoryUpdate() != 0) {
        syslog(LOG_ERR, "%s:%d fail to upgrade factory partition", KEST_SRC_NAME, __LINE__);
        return run.Fail(kRunFlashFailed, kStageFlash, UPDT_FLASH_ROLLBACK);
    }
    if (groupUpdate && access(kSpecialFactoryMarker, F_OK) == 0 &&
        UPDTSpecialFactoryUpdate() != 0) {
        return run.Fail(kRunFlashFailed, kStageFlash, UPDT_FLASH_ROLLBACK);
    }
    return UPDT_FLASH_DONE;
}

}  // namespace

UPDT_FLASH_OUTCOME UPDTFlashUpdate(const char *invocationPath, const UPDT_RUN_FLAGS *flags,
                                   int32_t *resultCode, char *stage) {
    const FlashRun run{*flags, resultCode, stage};
    if (!RemoveStaleArchives()) {
        return run.Fail(kRunFlashFailed, kStageArguments, UPDT_FLASH_RETURN);
    }
    std::memcpy(workingTable, kBootImageTemplate, sizeof workingTable);
    syslog(LOG_ERR, "%s:%d The KestBoot partitions exist.", KEST_SRC_NAME, __LINE__);
    if (const int entered = EnterUpdateDirAgain(invocationPath); entered != 0) {
        return run.Fail(entered, kStageArguments, UPDT_FLASH_RETURN);
    }
    UPDTProgressSet(kStageArguments, 10);
    UPDTProgressSet(kStageFlash, 0);
    if (KESTRedBootUpdCheckAndApply() != 0) {
        return run.Fail(kRunImageTableFailed, kStageFlash, UPDT_FLASH_RETURN);
    }
    if (const UPDT_FLASH_OUTCOME boot = UpdateBootPartition(run); boot != UPDT_FLASH_DONE) {
        return boot;
    }
    if (const UPDT_FLASH_OUTCOME factory = UpdateFactoryPartition(run);
        factory != UPDT_FLASH_DONE) {
        return factory;
    }
    syslog(LOG_ERR, "%s:%d Skip BIOS upgrade with this platform.", KEST_SRC_NAME, __LINE__);
    UPDTProgressSet(kStageFlash, 100);
    return UPDT_FLASH_DONE;
}

int UPDTRestoreBootImages() {
    return KESTBootRestorePatch(workingTable, kBootImageCount);
}
