// Disks of the appliance: where the installed operating system lives.
//
// UPDTGetSysDevicePath names the system partition (the RAID array on platforms
// that support RAID, else the first partition of the first disk); mount it
// with the boot device operations (boot/boot.h).
#pragma once

#include <cstddef>

inline constexpr const char *kSysRaidDevice = "/dev/md0";

// Writes the system partition's device path into buffer. 0, or -1 for a null
// buffer or size 0.
[[nodiscard]] int UPDTGetSysDevicePath(char *buffer, size_t size);
