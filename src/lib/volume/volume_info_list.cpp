#include <syslog.h>

#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/volume/volume.h"

namespace {

// Attribute checks and bricks apply to the disks of this box and its
// expansion units; removable volumes are taken as they are.
constexpr int32_t kLocalLocations = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
// Volumes whose attribute carries this bit are left out unless asked for.
constexpr int kAttrExcluded = 0x2;

// Device and mount point are cut to the record's fields.
void CopyText(char *destination, size_t size, const char *text) {
    size_t length = strnlen(text, size - 1);
    memcpy(destination, text, length);
    destination[length] = '\0';
}

// 1 when row is to be left out of the result.
int SkipLocalRow(const VOLUME_TAB *row, int options) {
    if (KESTVolumeIsUsedByGlusterfs(row->mountPoint) == 1 &&
        (options & VOLUME_OPT_WITH_GLUSTER) == 0) {
        return 1;
    }
    int attr = 0;
    if (KESTVolumeAttributeGet(row->mountPoint, &attr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get volume attribute over [%s]", KEST_SRC_NAME, __LINE__,
               row->mountPoint);
        return 1;
    }
    return (attr & kAttrExcluded) != 0 && (options & VOLUME_OPT_WITH_ATTR2) == 0;
}

void FillFromFileSystem(VOLUME_INFO *info, const VOLUME_TAB *row) {
    FS_INFO *fs = nullptr;
    if (FSInfoGet(row->mountPoint, &fs) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get file system information: %s", KEST_SRC_NAME, __LINE__,
               row->mountPoint);
        fs = nullptr;
    }
    if (fs == nullptr) {
        info->fsType = FS_TYPE_UNKNOWN;
        info->mounted = 0;
        info->writable = 0;
        return;
    }
    info->fsType = fs->type;
    info->mounted = 1;
    info->available = fs->available;
    info->total = fs->total;
    info->writable = row->status != VOLUME_STATUS_CRASHED && fs->access != FS_ACCESS_RO;
    FSInfoFree(fs);
}

}  // namespace

void KESTVolumeInfoFree(VOLUME_INFO *list) {
    while (list != nullptr) {
        VOLUME_INFO *next = list->next;
        free(list);
        list = next;
    }
}

int KESTVolumeInfoListFromTab(VOLUME_INFO **list, const VOLUME_TAB *rows, int onlyFirst,
                              int options) {
    if (list == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    VOLUME_INFO *built = nullptr;
    for (const VOLUME_TAB *row = rows; row != nullptr; row = row->next) {
        auto *info = static_cast<VOLUME_INFO *>(calloc(1, sizeof(VOLUME_INFO)));
        if (info == nullptr) {
            syslog(LOG_ERR, "%s:%d Fail to allocate. errno=%m", KEST_SRC_NAME, __LINE__);
            KEST_ERR(ERR_OUT_OF_MEMORY);
            KESTVolumeInfoFree(built);
            return -1;
        }
        if ((row->location & kLocalLocations) != 0 && SkipLocalRow(row, options)) {
            free(info);
            continue;
        }
        VOLUME_PATH path;
        if (KESTVolumePathParse(row->mountPoint, &path) != 1) {
            syslog(LOG_ERR, "%s:%d Failed to parse volume path: %s", KEST_SRC_NAME, __LINE__,
                   row->mountPoint);
            free(info);
            KESTVolumeInfoFree(built);
            return -1;
        }
        info->number = path.number;
        info->pathType = path.pathType;
        info->container = row->container;
        CopyText(info->device, sizeof(info->device), row->device);
        CopyText(info->mountPoint, sizeof(info->mountPoint), row->mountPoint);
        FillFromFileSystem(info, row);
        info->next = built;
        built = info;
        if (onlyFirst) {
            break;
        }
    }
    VOLUME_INFO **tail = list;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = built;
    return 0;
}
