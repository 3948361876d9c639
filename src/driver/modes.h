// The run modes that the entry dispatches to, one per command-line choice.
// Each returns the value that becomes the process exit status.
#pragma once

#include "driver/state.h"

// Default mode: install the update in the directory of invocationPath.
int UPDTRun(const char *invocationPath, const UPDT_RUN_FLAGS *flags);

// -d DIR in network install: may the update in dir follow the system on the disk?
int UPDTCheckDiskVersion(const char *dir);

// -a ROOT: verify ROOT's recover patch against its checksum file. 0 or -1.
int UPDTCheckRecoverPatch(const char *root);

// -f DIR: update the factory partition. 0 or -1.
int UPDTFactoryUpdate();

// -p: the compatibility check for the user interface.
int CheckPackageSizeFullVolume();

// -k pre (pre = 1) or -k post (pre = 0): the per-version hooks.
int UPDTRunHooks(int pre);
