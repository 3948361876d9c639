// Capacity checks: whether the update fits the appliance before anything is written.
//
// CheckPackageSize is the gate of a normal update run: it reads the update's version
// record into the caller's UPDT_PATCH_INFO (kept for the staging), checks the system
// partition, the upgrade path, the model and the data volumes, and returns 0 or the
// result code that ends the run.
#pragma once

#include <cstdint>

#include "checks/version.h"

// 0 when the update may be installed; otherwise 5, 6 to 10, 12, 13, 16 or 20.
[[nodiscard]] int32_t CheckPackageSize(int networkInstall, UPDT_PATCH_INFO *patchInfo);
