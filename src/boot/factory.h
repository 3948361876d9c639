// The boot loader and the factory partition: the update's boot-loader script, the
// GRUB configuration on the factory partition (replaced when the update's GRUB
// version is newer or the running system is old), and in a group update the factory
// kernel and ramdisk. The flash update runs KESTRedBootUpdCheckAndApply before it
// writes the boot partition, UPDTFactoryUpdate after verifying it, then
// UPDTSpecialFactoryUpdate when a group update asks for it; mode -f runs
// UPDTFactoryUpdate alone. All work in updateDir.
#pragma once

#include <cstddef>

inline constexpr const char *kBootloaderScript = "uboot_do_upd.sh";
inline constexpr const char *kGrubConf = "grub.conf";
inline constexpr const char *kGrubVersionFile = "GRUB_VER";
inline constexpr const char *kGrubDir = "boot/grub/";
inline constexpr const char *kSpecialFactoryMarker = ".update_kestboot1";
inline constexpr const char *kHwVersionPath = "/proc/sys/kernel/kest_hw_version";

// Runs the update's boot-loader script when it brings one (its exit status is its
// own business). 0, or -1 when the shell cannot be started.
[[nodiscard]] int KESTRedBootUpdCheckAndApply();
// The hardware version (cut at "-j") into buffer. 0 or -1.
[[nodiscard]] int UPDTGetHwVersion(char *buffer, size_t size);
// Replaces the factory partition's GRUB configuration when needed. 0 (done, nothing
// to do, or nothing could be checked) or -1.
[[nodiscard]] int UPDTGrubUpdate();
// UPDTGrubUpdate with up to five tries. 0 or -1.
[[nodiscard]] int UPDTFactoryUpdate();
// Copies the update's ramdisk, kernel and GRUB configuration onto the factory
// partition, up to five tries. 0 or -1.
[[nodiscard]] int UPDTSpecialFactoryUpdate();
