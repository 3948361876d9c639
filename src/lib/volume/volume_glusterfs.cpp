#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "lib/conf/conf.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "lib/volume/volume.h"

namespace {

constexpr const char *kApplianceConf = "/etc/kestinfo.conf";
constexpr const char *kGlusterConf = "/var/packages/Brickwarden/etc/kestgluster.conf";
constexpr int kRoleStorage = 0x1;
constexpr int kRoleMax = 15;

}  // namespace

int GlusterConfGet(const char *key, char *buffer, int size) {
    if (key == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameter", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (!QLIBCFileIsRegular(kGlusterConf)) {
        return 0;
    }
    if (buffer != nullptr && size > 0) {
        memset(buffer, 0, static_cast<size_t>(size));
    }
    return QLIBCFileGetKeyValue(kGlusterConf, key, buffer, size, 0);
}

int GlusterNodeRole() {
    if (QLIBCFileCheckKeyValue(kApplianceConf, "join_orsa_cms", "yes", 0) != 1) {
        return 0;
    }
    char id[64];
    int found = GlusterConfGet("gluster_id", id, sizeof(id));
    if (found <= 0) {
        return found;
    }
    char role[8];
    found = GlusterConfGet("target-role", role, sizeof(role));
    if (found <= 0) {
        return found < 0 ? -1 : 0;
    }
    char *end = nullptr;
    long value = strtol(role, &end, 10);
    return value >= 1 && value <= kRoleMax ? static_cast<int>(value) : 0;
}

int KESTVolumeIsUsedByGlusterfs(const char *mountPoint) {
    if (mountPoint == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad Parameter.", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    int role = GlusterNodeRole();
    if (role < 0) {
        syslog(LOG_ERR, "%s:%d Failed to check storage node of glusterservice.", KEST_SRC_NAME,
               __LINE__);
        return role;
    }
    if ((role & kRoleStorage) == 0) {
        return 0;
    }
    VOLUME_ROOT root;
    if (KESTVolumeRootParse(mountPoint, &root) != 0) {
        return -1;
    }
    bool checked = root.pathType == VOLUME_PATH_VOLUME ||
                   (root.pathType == VOLUME_PATH_X && KESTConfSupportDualHead() == 1);
    if (!checked) {
        return 0;
    }
    ListHandle bricks(QLIBCSzListAlloc(1024));
    if (!bricks) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list.", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    int count = QLIBCFileEnumDir(root.rootPath, "@brick", bricks.out(), 0);
    if (count < 0) {
        return count;
    }
    return count > 0 ? 1 : 0;
}
