#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include "checks/capacity.h"
#include "lib/conf/conf.h"
#include "lib/disk/disk.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"

namespace {

constexpr const char *kFirstDisk = "/dev/sda";

int SysPartitionNumber() {
    return KESTConfIsAliOrsa() ? 5 : 1;
}

int NextPartitionNumber() {
    return KESTConfIsAliOrsa() ? 7 : 3;
}

// Size of the RAID array holding the system, in KiB. False when it cannot be learned.
bool RaidCapacity(uint64_t *capacityKiB) {
    FdHandle device(open(kSysRaidDevice, O_RDONLY | O_CLOEXEC));
    if (device.get() < 0) {
        syslog(LOG_ERR, "%s:%d Failed to open [%s]", KEST_SRC_NAME, __LINE__, kSysRaidDevice);
        return false;
    }
    uint64_t bytes = 0;
    if (ioctl(device.get(), BLKGETSIZE64, &bytes) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to ioctl get size [BLKGETSIZE64]", KEST_SRC_NAME, __LINE__);
        return false;
    }
    *capacityKiB = bytes / 1024;
    return true;
}

// Size of the system partition on the first disk as its partition table states it.
bool DiskCapacity(uint64_t *capacityKiB) {
    const int number = SysPartitionNumber();
    uint64_t start = 0, id = 0;
    const int64_t sectors = RCPartitionConfigs(number, kFirstDisk, &start, &id);
    if (sectors < 0) {
        syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/sda%d) failed", KEST_SRC_NAME, __LINE__,
               number);
        return false;
    }
    const auto size = static_cast<uint64_t>(sectors);
    *capacityKiB = UPDTIsSysPartitionResizable(size) ? kGrowableSysPartitionKiB : size / 2;
    return true;
}

}  // namespace

int UPDTIsSysPartitionResizableAfter(uint64_t sizeSectors, uint64_t nextStart) {
    if (nextStart <= kGrowableLayoutStart) {
        syslog(LOG_ERR, "%s:%d System Partition is not resizeable. (%llu)", KEST_SRC_NAME, __LINE__,
               static_cast<unsigned long long>(nextStart));
        return 0;
    }
    for (const uint64_t old : kOldSysPartitionSectors) {
        if (sizeSectors == old) {
            return 1;
        }
    }
    return 0;
}

int UPDTIsSysPartitionResizable(uint64_t sizeSectors) {
    const int next = NextPartitionNumber();
    uint64_t start = 0, id = 0;
    if (RCPartitionConfigs(next, kFirstDisk, &start, &id) < 0) {
        syslog(LOG_ERR, "%s:%d RCPartitionConfigs(/dev/sda%d) failed", KEST_SRC_NAME, __LINE__,
               next);
        return 0;
    }
    return UPDTIsSysPartitionResizableAfter(sizeSectors, start);
}

int UPDTCheckSysPartitionSize(int64_t needKiB) {
    const int64_t required = needKiB + kSysPartitionMarginKiB;
    uint64_t capacity = 0;
    if (!(KESTConfSupportRaid() ? RaidCapacity(&capacity) : DiskCapacity(&capacity))) {
        return 0;
    }
    if (required > 0 && capacity < static_cast<uint64_t>(required)) {
        syslog(LOG_ERR, "%s:%d System Partition is not sufficient. (%lu < %lld)", KEST_SRC_NAME,
               __LINE__, static_cast<unsigned long>(capacity), static_cast<long long>(required));
        return 0;
    }
    return 1;
}
