// Result codes of the update run (the process exit status) besides those that the
// checks store themselves.
#pragma once

#include <cstdint>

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
