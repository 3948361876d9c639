// The run modes that the entry dispatches to, one per command-line choice.
// Each returns the value that becomes the process exit status.
#pragma once

#include "common/state.h"

// Default mode: install the update in the directory of invocationPath.
int UPDTRun(const char *invocationPath, const UPDT_RUN_FLAGS *flags);

// -d DIR in network install: may the update in dir follow the system on the disk?
int UPDTCheckDiskVersion(const char *dir);

// -a ROOT: verify ROOT's recover patch against its checksum file. 0 or -1.
int UPDTCheckRecoverPatch(const char *root);

// -f, -p and -k are served by other subsystems: UPDTFactoryUpdate (boot/factory.h),
// CheckPackageSizeFullVolume (checks/compat.h) and UPDTRunHooks (hooks/hooks.h).
