#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/execute.h"
#include "common/root_partition.h"
#include "common/state.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/volume/volume.h"

int UPDTMountRootPartition(const char *device) {
    if (device == nullptr) {
        return -1;
    }
    // A link or file at the mount point is replaced by our own directory: the
    // system partition must never be mounted over what a link names.
    int status = UPDTShellStatusf("/bin/mkdir -p %s > /dev/null 2>&1", kRootMountPoint);
    if (QLIBCFileDirShared(kRootMountPoint, 0755) != 0) {
        syslog(LOG_ERR, "%s:%d fail to make directory :%s", KEST_SRC_NAME, __LINE__,
               kRootMountPoint);
        return status != 0 ? status : -1;
    }
    Handle<FS_INFO, FSInfoFree> mounted;
    if (FSInfoGet(kRootMountPoint, mounted.out()) == 1 && mounted &&
        strcmp(mounted->device, device) == 0) {
        syslog(LOG_ERR, "%s:%d already mounted. dev=%s, path=%s", KEST_SRC_NAME, __LINE__, device,
               kRootMountPoint);
        return 0;
    }
    status = UPDTShellStatusf("/bin/mount %s %s", device, kRootMountPoint);
    if (status != 0) {
        syslog(LOG_ERR, "%s:%d mount root partition failed. devPath=%s, path=%s", KEST_SRC_NAME,
               __LINE__, device, kRootMountPoint);
    }
    return status;
}

int UPDTUmount(const char *mountPoint) {
    if (mountPoint == nullptr) {
        return -1;
    }
    return UPDTShellStatusf(networkInstall ? "/bin/umount -f %s" : "/bin/umount -R %s", mountPoint);
}
