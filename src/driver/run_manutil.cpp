#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "driver/run_steps.h"
#include "lib/error/error.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

void UPDTRunManutil() {
    static constexpr const char *kName = "updater_manutil";
    char path[512];
    if (!QLIBCPathJoin(path, sizeof path, updateDir, kName) || access(path, F_OK) != 0) {
        return;
    }
    syslog(LOG_ERR, "%s:%d %s exist, execute %s", KEST_SRC_NAME, __LINE__, kName, kName);
    // The tool belongs to the update; whatever it reports, the update goes on.
    if (QLIBCProcExec(path, updateDir, targetVolume, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Fail to execute %s", KEST_SRC_NAME, __LINE__, path);
    }
}
