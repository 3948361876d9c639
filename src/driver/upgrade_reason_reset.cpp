// The reason reset of a failed run: build 7135 marks every package service
// with "orsa-upgrade" among its runtime items of type 0x80 while an update is
// under way, which keeps the package stopped; when the update fails, the
// system that stays must let its packages start again.
#include <syslog.h>

#include <cstring>

#include "driver/run.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "lib/service/service.h"

namespace {

constexpr const char *kMarker = "orsa-upgrade";

// Takes the marker out of one package service's items.
void ResetService(const char *service, SzList **items) {
    QLIBCSzListRemoveAll(*items);
    if (servicecfg_config_info_get(service, SERVICECFG_INFO_CUSTOM, items) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get info of %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               service, KEST_ERR_ARGS);
        return;
    }
    const int index = QLIBCSzListFind(*items, kMarker);
    if (index < 0) {
        return;
    }
    if (QLIBCSzListRemove(*items, index) == nullptr ||
        servicecfg_config_info_set(service, SERVICECFG_INFO_CUSTOM, *items) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to reset %s " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__, service,
               KEST_ERR_ARGS);
    }
}

}  // namespace

void UPDTResetUpgradeReason() {
    char build[16] = {};
    if (QLIBCFileGetKeyValue("/etc.defaults/VERSION", "buildnumber", build, sizeof build, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get build number " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
        return;
    }
    if (strcmp(build, "7135") != 0) {
        syslog(LOG_ERR, "%s:%d No need to reset reason for v.%s ", KEST_SRC_NAME, __LINE__, build);
        return;
    }
    syslog(LOG_ERR, "%s:%d Start reset reason for v.%s ", KEST_SRC_NAME, __LINE__, build);
    ListHandle services(QLIBCSzListAlloc(1024));
    ListHandle items(QLIBCSzListAlloc(1024));
    if (!services || !items) {
        syslog(LOG_ERR, "%s:%d Failed to alloc list " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
        return;
    }
    if (KESTServiceEnum(services.out()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to enum service " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
        return;
    }
    for (int i = 0; i < services->count; ++i) {
        const char *service = QLIBCSzListGet(services.get(), i);
        if (service == nullptr || KESTServiceIsPackage(service) != 1) {
            continue;
        }
        ResetService(service, items.out());
    }
}
