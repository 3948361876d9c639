// The recover patch: a copy of the update's boot files on the installed system
// partition ("/.kest/patch" under kRootMountPoint) with a checksum file listing
// exactly those files, so that another appliance receiving these disks can bring
// its boot flash to the system on them. UPDTGetPathInfo lists the update's files
// that belong to it; UPDTBackupRecoverPatch, run in the update directory after the
// flash update, writes the patch.
#pragma once

#include <cstddef>

inline constexpr size_t kPathInfoNameSize = 256;
inline constexpr size_t kPathInfoCapacity = 32 * kPathInfoNameSize;
inline constexpr const char *kRecoverPatchDir = "/tmpRoot/.kest/patch";
inline constexpr const char *kRecoverChecksumLines = "/tmp/checksum.kest.recover";

// Fills names (capacity bytes, kPathInfoNameSize per name) with the entries of
// directory that belong to the recover patch, in directory order: regular files other
// than the archives, checksums and signatures, and the directory
// "sas_fw_upgrade_tool". *count gets their number. 0; -1 for a null argument or a
// capacity of 0; -5 when the directory cannot be opened; -7 when they do not fit.
[[nodiscard]] int UPDTGetPathInfo(const char *directory, char (*names)[kPathInfoNameSize],
                                  size_t capacity, int *count);

// 1 when an entry of this name and kind belongs to the recover patch.
[[nodiscard]] bool UPDTIsRecoverPatchEntry(const char *name, bool regularFile, bool directory);

// Writes the recover patch. 0, or -1 when it could not be written whole; the run
// decides what a failure means (fatal only on dual-head models).
[[nodiscard]] int UPDTBackupRecoverPatch();
