// The update run (the default mode): entering the update directory, and the stage
// operations the run calls in order (those of other subsystems in their headers):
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
#include "common/execute.h"
#include "common/result.h"
#include "common/state.h"
#include "common/update_dir.h"

// A small update must be built for this model: compares the running system's
// unique with the update's. 0, or kRunOtherModel after logging.
[[nodiscard]] int UPDTCheckSmallUpdateIdentity();

// Rollback of a verified flash: locks and mounts the boot partition, restores the
// images of the backup, unmounts and unlocks, logging each failure. 0, or one of
// these; the backup directory must then be kept.
inline constexpr int kRollbackNotMounted = -1;   // the partition could not be mounted
inline constexpr int kRollbackNotRestored = -2;  // an image could not be restored
[[nodiscard]] int UPDTRollbackBootImages();

// Stages the system archive and its companions on targetVolume, sized by patch; an
// update without "hda1.tgz" stages the "KestUpgrade.tar.gz" that an earlier run moved
// there and could not put back. 0, or -1 when the archive or its checksum could not be
// staged: what was staged is then removed, and an archive moved by this run is back in
// updateDir (or, when it cannot go back, still on the volume).
[[nodiscard]] int UPDTStageArchive(const UPDT_RUN_FLAGS *flags, const UPDT_PATCH_INFO *patch);

// Removes whatever a staging left on targetVolume, but "KestUpgrade.tar.gz": an archive
// moved there unchanged may be the update's only copy of it.
void UPDTCleanStaging();

// After a successful run: dumps the databases of systems too old for the new format.
// Best effort; failures are logged.
void UPDTDumpDatabases();

// At the end of a failed run: lets package services start again where the system
// that stays needs it. Best effort; logs either way.
void UPDTResetUpgradeReason();
