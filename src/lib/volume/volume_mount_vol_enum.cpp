#include <syslog.h>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/volume/volume.h"

namespace {

constexpr int32_t kLocalLocations = VOLUME_LOC_INTERNAL | VOLUME_LOC_EUNIT;
constexpr int32_t kExternalLocations = VOLUME_LOC_USB | VOLUME_LOC_ESATA;

int KeepLocations(const VOLUME_TAB *row, void *arg) {
    int32_t wanted = *static_cast<const int32_t *>(arg);
    return (row->location & wanted) != 0 ? VOLUME_TAB_KEEP : VOLUME_TAB_DROP;
}

// Stable, so that volumes of one number keep the table's order.
VOLUME_INFO *SortByNumber(VOLUME_INFO *list) {
    VOLUME_INFO *sorted = nullptr;
    while (list != nullptr) {
        VOLUME_INFO *item = list;
        list = list->next;
        VOLUME_INFO **at = &sorted;
        while (*at != nullptr && (*at)->number <= item->number) {
            at = &(*at)->next;
        }
        item->next = *at;
        *at = item;
    }
    return sorted;
}

}  // namespace

VOLUME_INFO *KESTVolumeMountVolInfoEnum(int onlyFirst, int options) {
    int32_t wanted = kLocalLocations;
    VOLUME_TAB_FILTER filter = {KeepLocations, &wanted};
    Handle<VOLUME_TAB, KESTVolumeTabFree> tab;
    if (KESTVolumeTableEnum(tab.out(), &filter) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to enum volume table", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_VOLUME_TABLE_FAILED);
        return nullptr;
    }
    VOLUME_INFO *list = nullptr;
    if (KESTVolumeInfoListFromTab(&list, tab.get(), onlyFirst, options) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_VOLUME_INFO_FAILED);
        return nullptr;
    }
    list = SortByNumber(list);
    KEST_ERR(ERR_NONE);
    return list;
}

VOLUME_INFO *KESTVolumeMountVolAllEnum(int onlyFirst, int locations, int options) {
    if (locations == 0) {
        locations = VOLUME_LOC_INTERNAL;
    }
    VOLUME_INFO *list = nullptr;
    if ((locations & kLocalLocations) != 0) {
        list = KESTVolumeMountVolInfoEnum(onlyFirst, options);
    }
    if ((locations & kExternalLocations) == 0) {
        return list;
    }
    int32_t wanted = locations & kExternalLocations;
    VOLUME_TAB_FILTER filter = {KeepLocations, &wanted};
    Handle<VOLUME_TAB, KESTVolumeTabFree> tab;
    if (KESTVolumeTableEnum(tab.out(), &filter) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to enum volume table", KEST_SRC_NAME, __LINE__);
        syslog(LOG_ERR, "%s:%d Fail to enum external volume", KEST_SRC_NAME, __LINE__);
        return list;
    }
    if (KESTVolumeInfoListFromTab(&list, tab.get(), onlyFirst, 0) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to get vol info list by vol tab list", KEST_SRC_NAME, __LINE__);
        syslog(LOG_ERR, "%s:%d Fail to enum external volume", KEST_SRC_NAME, __LINE__);
    }
    return list;
}
