#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "driver/run.h"
#include "lib/error/error.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

namespace {

struct StagedName {
    const char *name;
    bool directory;  // removed with "rm -rf", else unlinked
};

// Not "KestUpgrade.tar.gz": the update's archive moved there unchanged may be the only
// copy of it. A staging that moved it and fails puts it back itself; one that an
// earlier run left stays for the update that it belongs to.
constexpr StagedName kStaged[] = {
    {"KestUpgrade.tar", false},  // decompressed: "hda1.tgz" is still in updateDir
    {"KestUpgradePackages", true},
    {"KestUpgradeIndexdb.txz", false},
    {"KestUpgradeKesthdpackImg.txz", false},
    {"sas_fw_upgrade_tool", true},
};

}  // namespace

// The volume's "checksum.kest" stays: it describes an archive that stays, or none.
void UPDTCleanStaging() {
    for (const StagedName &staged : kStaged) {
        char path[512];
        if (!QLIBCPathJoin(path, sizeof path, targetVolume, staged.name) ||
            access(path, F_OK) != 0) {
            continue;
        }
        if (staged.directory) {
            if (QLIBCProcExec("/bin/rm", "-rf", path, nullptr, nullptr) != 0) {
                syslog(LOG_ERR, "%s:%d remove %s fail [%m]", KEST_SRC_NAME, __LINE__, path);
            }
        } else if (unlink(path) != 0) {
            syslog(LOG_ERR, "%s:%d unlink %s fail [%m]", KEST_SRC_NAME, __LINE__, path);
        }
    }
}
