#include <strings.h>

#include "lib/error/error.h"
#include "lib/service/service.h"

int servicecfg_service_runkey_get(const char *service, int *runKey) {
    if (service == nullptr || runKey == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    char autoStart[6] = {};
    int found = servicecfg_string_value_get(service, "auto_start", autoStart, sizeof autoStart);
    if (found != 1) {
        if (found == 0) {
            KEST_ERR(ERR_FORMAT);
        }
        return -1;
    }
    char pause[6] = {};
    if (servicecfg_string_value_get(service, "pause", pause, sizeof pause) < 0) {
        return -1;
    }
    if (strcasecmp(autoStart, "yes") == 0) {
        *runKey = strcasecmp(pause, "yes") == 0 ? SERVICECFG_RUNKEY_PAUSE : SERVICECFG_RUNKEY_START;
    } else if (strcasecmp(autoStart, "no") == 0) {
        *runKey = SERVICECFG_RUNKEY_STOP;
    } else if (strcasecmp(autoStart, "pause") == 0) {
        *runKey = SERVICECFG_RUNKEY_PAUSE;
    } else {
        KEST_ERR(ERR_FORMAT);
        return -1;
    }
    return 0;
}
