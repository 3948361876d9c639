// The update run (the default mode) and what its steps share: the shell-command
// runner, the quoting of values for the shell, entering the update directory, and
// the stage operations the run calls in order:
//
//     UPDTOpenCurrentDir, UPDTEnterUpdateDir         set-up (result 1 or 3)
//     CheckPackageSize or UPDTCheckSmallUpdateIdentity   checks (stage "A")
//     UPDTFlashUpdate                                flash update (stage "P")
//     UPDTBackupRecoverPatch, UPDTStageArchive       copy steps (stage "C")
//     UPDTDumpDatabases                              finish
//     UPDTRollbackBootImages (UPDTRestoreBootImages), UPDTCleanStaging   rollback
//     UPDTResetUpgradeReason                         failure end
#pragma once

#include <cstddef>
#include <cstdint>

#include "checks/version.h"
#include "driver/state.h"

// Result codes of the update run (the process exit status) besides those of the checks.
inline constexpr int32_t kRunNoCurrentDir = 1;       // "." cannot be opened
inline constexpr int32_t kRunNoReturn = 2;           // the saved directory cannot be re-entered
inline constexpr int32_t kRunNoUpdateDir = 3;        // the update directory cannot be entered
inline constexpr int32_t kRunOtherModel = 12;        // small update built for another model
inline constexpr int32_t kRunBackupFailed = 15;      // current boot images not backed up
inline constexpr int32_t kRunInstallFailed = 16;     // new boot images not installed
inline constexpr int32_t kRunImageTableFailed = 19;  // image table or boot loader
inline constexpr int32_t kRunFlashFailed = 21;       // boot partition mount, verify, factory
inline constexpr int32_t kRunStagingFailed = 26;     // system archive or checksum not staged
inline constexpr int32_t kRunMigrationFailed = 61;   // recover patch on a dual-head system

// Runs command through /bin/sh and waits for it. 0 when it exits with status 0;
// otherwise logs the command and its status and returns -1 (also for a null command,
// without a log line).
[[nodiscard]] int UPDTExecute(const char *command);

// Writes value into out (size bytes) as one word for /bin/sh: in single quotes, each
// single quote of value as '\''. Interpolate every path into a shell command this way,
// so that a path with a blank or a shell character stays a path. Returns the length
// written, or -1 (out then empty) when it does not fit or an argument is null.
[[nodiscard]] int UPDTShellQuote(const char *value, char *out, size_t size);

// Opens "." read-only into *fd. 0, or kRunNoCurrentDir after logging errno.
[[nodiscard]] int UPDTOpenCurrentDir(int *fd);

// Sets updateDir from the program's invocation path (its directory, or targetVolume
// + "/upd@te" for a bare name found through PATH), changes into it, and replaces it
// by the absolute path of the working directory. 0, or kRunNoUpdateDir after logging.
[[nodiscard]] int UPDTEnterUpdateDir(const char *invocationPath);

// A small update must be built for this model: compares the running system's
// unique with the update's. 0, or kRunOtherModel after logging.
[[nodiscard]] int UPDTCheckSmallUpdateIdentity();

// How a flash update ended.
enum UPDT_FLASH_OUTCOME {
    UPDT_FLASH_DONE = 0,       // the new images are installed and verified
    UPDT_FLASH_RETURN = -1,    // failed; nothing is left to undo (or it undid itself)
    UPDT_FLASH_ROLLBACK = -2,  // failed after the new images were verified: roll back
};

// The flash update: writes the update's boot images to the boot partition with a
// backup, verification and retries, then the factory partition. The working
// directory is updateDir. On failure stores the run's result code and stage letter.
[[nodiscard]] UPDT_FLASH_OUTCOME UPDTFlashUpdate(const char *invocationPath,
                                                 const UPDT_RUN_FLAGS *flags, int32_t *resultCode,
                                                 char *stage);

// Rollback of a verified flash: locks and mounts the boot partition, restores the
// images of the backup, unmounts and unlocks, logging each failure. Returns -1 when
// the partition could not be mounted (the backup directory must then be kept), else 0.
[[nodiscard]] int UPDTRollbackBootImages();

// Puts the images of the backup directory back over the mounted boot partition, with
// the image table of this run's flash update. 0, or -1 when any could not be restored.
[[nodiscard]] int UPDTRestoreBootImages();

// The recover patch for system migration on the system partition. 0, or -1 on
// failure; the run decides what a failure means (fatal only on dual-head models).
[[nodiscard]] int UPDTBackupRecoverPatch();

// Stages the system archive and its companions on targetVolume, sized by patch. 0, or
// -1 when the archive or its checksum could not be staged (its files are then removed).
[[nodiscard]] int UPDTStageArchive(const UPDT_RUN_FLAGS *flags, const UPDT_PATCH_INFO *patch);

// Removes whatever a staging left on targetVolume.
void UPDTCleanStaging();

// After a successful run: dumps the databases of systems too old for the new format.
// Best effort; failures are logged.
void UPDTDumpDatabases();

// At the end of a failed run: lets package services start again where the system
// that stays needs it. Best effort; logs either way.
void UPDTResetUpgradeReason();
