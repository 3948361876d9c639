// Disks of the appliance: where the installed operating system lives.
//
// UPDTGetSysDevicePath names the system partition (the RAID array on platforms
// that support RAID, else the first partition of the first disk); mount it
// with the boot device operations (boot/boot.h).
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char *kSysRaidDevice = "/dev/md0";

// Writes the system partition's device path into buffer. 0, or -1 for a null
// buffer or size 0.
[[nodiscard]] int UPDTGetSysDevicePath(char *buffer, size_t size);

// One entry of a disk's partition table, as the appliance's partition tool
// ("/sbin/sfdisk -l -uS -N<n> /dev/<disk>") prints it on one line: device, start,
// end, sectors, type (hexadecimal), system name. disk may carry "/dev/" or not.
// Returns the size in sectors and stores the first sector and the type; -1 for a
// partNo of 0 or less, a null argument, a failed tool or a line without the fields.
[[nodiscard]] int64_t RCPartitionConfigs(int partNo, const char *disk, uint64_t *start,
                                         uint64_t *id);

// The same for one line already read: fields 2 (start), 4 (size) and 5 (type,
// followed by a blank or tab) of the blank- or tab-separated line.
[[nodiscard]] int64_t RCPartitionLineParse(const char *line, uint64_t *start, uint64_t *id);
