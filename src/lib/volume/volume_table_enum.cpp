#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "lib/string/string.h"
#include "lib/volume/volume.h"

namespace {

constexpr const char *kFieldSeparators = " \t\n";
constexpr int kFieldCount = 6;

struct CodeName {
    const char *name;
    int32_t code;
};

constexpr CodeName kContainers[] = {
    {"cnr-cross", VOLUME_CNR_CROSS},
    {"cnr-internal", VOLUME_CNR_INTERNAL},
    {"cnr-eunit", VOLUME_CNR_EUNIT},
};

constexpr CodeName kLocations[] = {
    {"loc-internal", VOLUME_LOC_INTERNAL},
    {"loc-eunit", VOLUME_LOC_EUNIT},
    {"loc-usb", VOLUME_LOC_USB},
    {"loc-esata", VOLUME_LOC_ESATA},
};

template <size_t N>
int32_t CodeOf(const CodeName (&table)[N], const char *name, int32_t otherwise) {
    for (const CodeName &entry : table) {
        if (strcmp(entry.name, name) == 0) {
            return entry.code;
        }
    }
    return otherwise;
}

}  // namespace

int KESTVolumeTabRowParse(const char *line, VOLUME_TAB *row) {
    if (line == nullptr || row == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    ListHandle fields(QLIBCSzListAlloc(512));
    if (!fields) {
        return -1;
    }
    if (QLIBCStrTok(line, kFieldSeparators, fields.out()) != kFieldCount) {
        syslog(LOG_DEBUG, "%s:%d Wrong volume table row format [%s]", KEST_SRC_NAME, __LINE__,
               line);
        return -1;
    }
    const char *location = QLIBCSzListGet(fields.get(), 4);
    int32_t locationCode = CodeOf(kLocations, location, 0);
    if (locationCode == 0) {
        syslog(LOG_DEBUG, "%s:%d Invalid location [%s] in volumetab column", KEST_SRC_NAME,
               __LINE__, location);
        KEST_ERR(ERR_VOLUME_TABLE_FAILED);
        syslog(LOG_DEBUG, "%s:%d Fail to parse volume table column from [%s]", KEST_SRC_NAME,
               __LINE__, line);
        return -1;
    }
    memset(row, 0, sizeof(*row));
    snprintf(row->device, sizeof(row->device), "%s", QLIBCSzListGet(fields.get(), 0));
    snprintf(row->mountPoint, sizeof(row->mountPoint), "%s", QLIBCSzListGet(fields.get(), 1));
    row->status = strcmp(QLIBCSzListGet(fields.get(), 2), "crashed") == 0 ? VOLUME_STATUS_CRASHED
                                                                          : VOLUME_STATUS_NORMAL;
    row->task = strcmp(QLIBCSzListGet(fields.get(), 3), "building") == 0 ? VOLUME_TASK_BUILDING
                                                                         : VOLUME_TASK_NONE;
    row->container = CodeOf(kContainers, QLIBCSzListGet(fields.get(), 5), VOLUME_CNR_OTHER);
    row->location = locationCode;
    return 0;
}

void KESTVolumeTabFree(VOLUME_TAB *list) {
    while (list != nullptr) {
        VOLUME_TAB *next = list->next;
        free(list);
        list = next;
    }
}

int KESTVolumeTableEnumLines(const SzList *lines, VOLUME_TAB **list,
                             const VOLUME_TAB_FILTER *filter) {
    if (lines == nullptr || list == nullptr || filter == nullptr || filter->callback == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    VOLUME_TAB *head = nullptr;
    for (int i = 0; i < lines->count; ++i) {
        const char *line = QLIBCSzListGet(lines, i);
        VOLUME_TAB parsed;
        if (line == nullptr || KESTVolumeTabRowParse(line, &parsed) != 0) {
            continue;
        }
        auto *row = static_cast<VOLUME_TAB *>(calloc(1, sizeof(VOLUME_TAB)));
        if (row == nullptr) {
            syslog(LOG_ERR, "%s:%d calloc failed. %m", KEST_SRC_NAME, __LINE__);
            continue;
        }
        *row = parsed;
        int answer = filter->callback(row, filter->arg);
        if (answer == VOLUME_TAB_DROP) {
            free(row);
            continue;
        }
        if (answer == VOLUME_TAB_ABORT) {
            free(row);
            KESTVolumeTabFree(head);
            return -1;
        }
        row->next = head;
        head = row;
        if (answer == VOLUME_TAB_KEEP_STOP) {
            break;
        }
    }
    *list = head;
    return 0;
}

int KESTVolumeTableEnum(VOLUME_TAB **list, const VOLUME_TAB_FILTER *filter) {
    if (list == nullptr || filter == nullptr || filter->callback == nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KEST_SRC_NAME, __LINE__);
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    if (!QLIBCFileIsRegular(kVolumeTabPath)) {
        return 0;
    }
    ListHandle lines(QLIBCSzListAlloc(4096));
    if (!lines || QLIBCFileReadLines(kVolumeTabPath, lines.out()) != 0) {
        syslog(LOG_DEBUG, "%s:%d Fail to open [%s]", KEST_SRC_NAME, __LINE__, kVolumeTabPath);
        return -1;
    }
    return KESTVolumeTableEnumLines(lines.get(), list, filter);
}
