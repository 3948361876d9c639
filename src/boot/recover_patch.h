// The recover patch: a copy of the update's boot files on the system partition,
// kept for system migration.
#pragma once

// Backs up the recover patch. 0, or -1 on failure; the run decides what a failure
// means (fatal only on dual-head models).
[[nodiscard]] int UPDTBackupRecoverPatch();
