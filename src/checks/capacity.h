// Capacity checks: whether the update fits the appliance before anything is written.
//
// CheckPackageSize is the gate of a normal update run: it reads the update's version
// record into the caller's UPDT_PATCH_INFO (kept for the staging), checks the system
// partition (UPDTCheckSysPartitionSize), the upgrade path, the model and, on old
// systems, the data volumes (UPDTCheckVolumeCapacity), and in a network install the
// upgrade path once more against the system on the disks. It returns 0 or the result
// code that ends the run; a capacity refusal also leaves a sentence for the user under
// extramsg in the message file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "checks/version.h"

struct SzList;

inline constexpr int64_t kSysPartitionMarginKiB = 10240;
inline constexpr uint64_t kGrowableSysPartitionKiB = 361431;
inline constexpr uint64_t kOldSysPartitionSectors[] = {530082, 273042};
inline constexpr uint64_t kGrowableLayoutStart = 1333331;
inline constexpr int32_t kVolumeCheckBuildLimit = 7277;
inline constexpr int32_t kResultNoRoot = 5;       // network install: "/tmpRoot" not mounted
inline constexpr int32_t kResultOtherModel = 12;  // the update is built for another model
inline constexpr int32_t kResultTooSmall = 16;    // system partition or volumes too small

// 0 when the update may be installed; otherwise 5, 6 to 10, 12, 13, 16 or 20.
[[nodiscard]] int32_t CheckPackageSize(int networkInstall, UPDT_PATCH_INFO *patchInfo);

// 1 when the system partition (the whole device or partition, not its free space)
// holds needKiB + kSysPartitionMarginKiB; 0 when it does not or its size is unknown.
[[nodiscard]] int UPDTCheckSysPartitionSize(int64_t needKiB);

// 1 when a system partition of sizeSectors belongs to an old layout that the update
// grows: one of kOldSysPartitionSectors, with the partition after it on the first disk
// starting beyond kGrowableLayoutStart. Else 0.
[[nodiscard]] int UPDTIsSysPartitionResizable(uint64_t sizeSectors);
// The same rule with the following partition's first sector already read.
[[nodiscard]] int UPDTIsSysPartitionResizableAfter(uint64_t sizeSectors, uint64_t nextStart);

// Systems up to kVolumeCheckBuildLimit unpack the packages onto an internal volume,
// which must hold twice packageExtractSize. 0 when one does (or none is internal), -1
// otherwise, with extramsg set when the volumes were measured but too small.
[[nodiscard]] int UPDTCheckVolumeCapacity(int64_t packageExtractSize);

// The walk of the volume check over paths (mount points), measuring internal volumes
// with availableKiB. 1 when the first internal volume with more than needKiB is found
// or every path is external, else 0; *externalCount counts the external paths seen.
[[nodiscard]] int UPDTVolumeWalk(const SzList *paths, int64_t needKiB,
                                 uint64_t (*availableKiB)(const char *path), int *externalCount);

// The sentence for the user when no volume holds needKiB.
void UPDTVolumeSentence(int64_t needKiB, char *buffer, size_t size);
