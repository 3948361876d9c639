// The flash update of an update run: the update's boot images onto the boot
// partition with a backup, verification and retries, then the factory partition;
// and putting the backed-up images back when a later step fails.
#pragma once

#include <cstdint>

#include "common/state.h"

// How a flash update ended.
enum UPDT_FLASH_OUTCOME {
    UPDT_FLASH_DONE = 0,       // the new images are installed and verified
    UPDT_FLASH_RETURN = -1,    // failed; nothing is left to undo (or it undid itself)
    UPDT_FLASH_ROLLBACK = -2,  // failed after the new images were verified: roll back
};

// The working directory is updateDir. On failure stores the run's result code
// (common/result.h) and stage letter.
[[nodiscard]] UPDT_FLASH_OUTCOME UPDTFlashUpdate(const char *invocationPath,
                                                 const UPDT_RUN_FLAGS *flags, int32_t *resultCode,
                                                 char *stage);

// Puts the images of the backup directory back over the mounted boot partition, with
// the image table of this run's flash update. 0, or -1 when any could not be restored.
[[nodiscard]] int UPDTRestoreBootImages();
