// The steps of one update run and the state they pass along; only the run's own
// modules include this.
#pragma once

#include <cstdint>

#include "checks/version.h"
#include "common/state.h"

struct UPDT_RUN {
    const char *invocationPath;
    const UPDT_RUN_FLAGS *flags;
    int savedDir;        // the working directory at the start; -1 until opened
    int32_t resultCode;  // 0 while all goes well; the first failure sets it
    char stage;          // stage letter of the step that set resultCode
    bool noRollback;     // the flash update was skipped: a later failure restores nothing
    UPDT_PATCH_INFO patch;
};

// Runs the update's own "updater_manutil" when it comes with the update; its
// failure is logged and ignored.
void UPDTRunManutil();

// The copy steps after the flash update: recover patch, staging, storage firmware
// tool. False when a failure must be rolled back (resultCode and stage then set).
[[nodiscard]] bool UPDTRunCopySteps(UPDT_RUN *run);
