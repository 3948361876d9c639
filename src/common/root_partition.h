// The installed system partition, mounted at kRootMountPoint for the steps that
// read or write the system on the disks (the checks of a network install, the
// recover patch). Name the device with UPDTGetSysDevicePath (lib/disk/disk.h),
// mount it with UPDTMountRootPartition and release it with UPDTUmount.
#pragma once

inline constexpr const char *kRootMountPoint = "/tmpRoot";

// Mounts device at kRootMountPoint (0 also when it is mounted there already),
// else the exit status of the failing command.
[[nodiscard]] int UPDTMountRootPartition(const char *device);
// The exit status of unmounting mountPoint (0 on success); forced in a network
// install, recursive on the live system.
int UPDTUmount(const char *mountPoint);
