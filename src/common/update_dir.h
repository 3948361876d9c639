// Entering the update directory: where a run starts and where it works. The update
// run opens its starting directory with UPDTOpenCurrentDir, then UPDTEnterUpdateDir;
// the flash update enters it once more the same way.
#pragma once

#include "common/result.h"
#include "common/state.h"

// Opens "." read-only into *fd. 0, or kRunNoCurrentDir after logging errno.
[[nodiscard]] int UPDTOpenCurrentDir(int *fd);

// Sets updateDir from the program's invocation path (its directory, or targetVolume
// + "/upd@te" for a bare name found through PATH), changes into it, and replaces it
// by the absolute path of the working directory. 0, or kRunNoUpdateDir after logging.
[[nodiscard]] int UPDTEnterUpdateDir(const char *invocationPath);
