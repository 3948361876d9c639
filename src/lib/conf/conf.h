// Platform configuration queries: what kind of appliance this is.
//
// Each question is answered from a fixed source (the factory-default appliance
// configuration "/etc.defaults/kestinfo.conf" or the kernel's hardware version
// file) and the answer is cached for the rest of the process; the dual-head
// answer is also kept in marker files under "/tmp" for the rest of the boot.
// Call them at any time; none records an error code, and a failure to read the
// source counts as a negative answer.
#pragma once

inline constexpr const char *KEST_CONF_DEFAULTS_PATH = "/etc.defaults/kestinfo.conf";
inline constexpr const char *KEST_CONF_HW_VERSION_PATH = "/proc/sys/kernel/kest_hw_version";
inline constexpr const char *KEST_CONF_DUAL_HEAD_MARKER = "/tmp/.dualhead";
inline constexpr const char *KEST_CONF_NOT_DUAL_HEAD_MARKER = "/tmp/.not.dualhead";
inline constexpr const char *KEST_CONF_CURRENT_PATH = "/etc/kestinfo.conf";
inline constexpr const char *KEST_CONF_SYSTEM_DR_MARKER = "/tmp/.systemdr.running";
inline constexpr const char *KEST_CONF_NO_SYSTEM_DR_MARKER = "/tmp/.systemdr.not.running";

// 1 when key of the factory-default configuration reads yes in any letter
// case, else 0 (also for a null key, a missing file or a long value). Not cached.
int KESTConfKeyIsYes(const char *key);

// Cached KESTConfKeyIsYes("usbstation").
int KESTConfIsUsbStation();

// Cached KESTConfKeyIsYes("supportraid").
int KESTConfSupportRaid();

// 1 when the appliance's disks use the alternative layout (setting ali_orsa is
// exactly "yes", case included: the system partition is the fifth of the first
// disk, not the first), else 0. Cached.
int KESTConfIsAliOrsa();

// 1 on the virtual-machine edition (the kernel's hardware version word is
// "VirtualORSA"), else 0. Retried on later calls until the kernel file was read.
int KESTConfIsVmmVorsa();

// 1 on a virtual-machine guest: the setting kestbios is exactly "kvmx64",
// "nextkvmx64" or "kvmcloud". Cached.
int KESTConfIsVmPlatform();

// 1 when the setting q4_orsa is exactly "yes", case included. Cached.
int KESTConfIsQ4Orsa();

// 1 while a disaster-recovery replication of the system runs (the current
// configuration's runsystemdr reads yes), else 0; the /tmp markers answer first
// and are made on the first reading.
int KESTConfSystemDrRunning();

// 1 on a model with two controllers, else 0; trusts the /tmp markers first.
int KESTConfSupportDualHead();
