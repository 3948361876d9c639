// Tools that read the system log look for the cluster hooks' lines by this name.
#define KEST_SRC_NAME "updater_hook_pre_lib"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "hooks/cluster_layout.h"
#include "hooks/ha_handler_edits.h"
#include "hooks/hooks.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kPackageInfo = "/var/packages/Pairwell/INFO";
constexpr const char *kHandlerScript = "/tmp/ha/handle_ais.sh";
constexpr const char *kUpdatePreCrmNode = "/bin/crm_node";

// The cluster software's two layouts: the package, or the one built into the system.
constexpr HaLayout kPackageLayout = {
    "/var/packages/Pairwell/target/sbin/kestha",
    "/usr/local/bin/kestha",
    "--password-file=/var/packages/Pairwell/etc/confsync/rsync.pw",
    "/usr/local/bin/crm_node",
};

constexpr HaLayout kBuiltInLayout = {
    "/usr/kest/kestha/sbin/kestha",
    "/usr/kest/kestha/sbin/kestha",
    "--password-file=/usr/kest/kestha/etc/confsync/rsync.pw",
    "/usr/bin/crm_node",
};

}  // namespace

bool HAIsPackageLayout() {
    return access(kPackageInfo, F_OK) == 0;
}

const HaLayout &HALayout() {
    return HAIsPackageLayout() ? kPackageLayout : kBuiltInLayout;
}

namespace {

// The peer as the cluster tool names it.
struct Peer {
    char name[1024] = {};
    char address[1024] = {};
    ChildStreamHandle addressStream;  // stays open until the hook returns
};

// The opening that both handler installs share. 1 to go on with peer filled
// in, 0 to skip the hook, -1 on failure.
int PreparePeer(bool packageWanted, Peer *peer) {
    if (QLIBCHaIsRunning() == 0 || QLIBCHaIsActive() == 0) {
        return 0;
    }
    if (HAIsPackageLayout() != packageWanted) {
        return 0;
    }
    const char *tool = HALayout().statusTool;
    char status[64] = {};
    {
        ChildStreamHandle stream(QLIBCProcPopen(tool, "r", "--status", nullptr));
        if (!stream || !HAReadWord(stream.get(), status, sizeof(status))) {
            syslog(LOG_ERR, "%s:%d Failed to get HA status", KEST_SRC_NAME, __LINE__);
            return -1;
        }
        if (strcmp(status, "healthy") != 0) {
            syslog(LOG_ERR, "%s:%d HA is not healthy(%s), skip run pre hook", KEST_SRC_NAME,
                   __LINE__, status);
            return 0;
        }
    }
    {
        ChildStreamHandle stream(QLIBCProcPopen(tool, "r", "--remote-name", nullptr));
        if (!stream || !HAReadWord(stream.get(), peer->name, sizeof(peer->name))) {
            syslog(LOG_ERR, "%s:%d Failed to get remote host name", KEST_SRC_NAME, __LINE__);
            return -1;
        }
    }
    peer->addressStream.reset(QLIBCProcPopen(tool, "r", "--remote-drbdip", nullptr));
    FILE *stream = peer->addressStream.get();
    if (stream == nullptr ||
        QLIBCProcFgets(peer->address, sizeof(peer->address), stream) == nullptr ||
        peer->address[0] == '\0') {
        syslog(LOG_ERR, "%s:%d Failed to get remote drbd ip", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    // The tool ends its answer with a line end, which is no part of the address.
    HADropLineEnd(peer->address);
    return 1;
}

// Edits the local handler script and copies it to the peer. 0, or -1.
int InstallHandler(const char *expression, const Peer &peer) {
    if (QLIBCProcExec("/bin/sed", "-i", expression, kHandlerScript, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to sed file: %s", KEST_SRC_NAME, __LINE__, kHandlerScript);
        return -1;
    }
    // An address too long for the destination would be cut into another host's name.
    constexpr size_t kLongestAddress = 1000;
    char destination[1024];
    snprintf(destination, sizeof(destination), "root@%.1000s::kestha_root", peer.address);
    if (strlen(peer.address) > kLongestAddress ||
        QLIBCProcExecl("/usr/bin/rsync", QLIBC_PROC_FORK_DEFAULT, "--port=874", "-ltsRcp",
                       HALayout().passwordFile, kHandlerScript, destination, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to sync the updated handle ais file to remote", KEST_SRC_NAME,
               __LINE__);
        return -1;
    }
    return 0;
}

}  // namespace

int HAInstallUpdatePreHandler() {
    Peer peer;
    const int prepared = PreparePeer(false, &peer);
    if (prepared <= 0) {
        return prepared;
    }
    if (InstallHandler(HA_UPDATE_PRE_HANDLER_EDIT, peer) != 0) {
        return -1;
    }
    char node[1100];
    snprintf(node, sizeof(node), "--node=%s", peer.name);
    if (QLIBCProcExec(kUpdatePreCrmNode, node, "--mesg=UPDT_PRE", nullptr, nullptr) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to send ais to remote", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    return 0;
}

int HAInstallPatchCheckHandler() {
    Peer peer;
    const int prepared = PreparePeer(true, &peer);
    if (prepared <= 0) {
        return prepared;
    }
    return InstallHandler(HA_PATCH_CHECK_HANDLER_EDIT, peer) != 0 ? -1 : 0;
}

int HACopyRemoteDiskInfo() {
    if (QLIBCHaIsRunning() == 0) {
        return 0;
    }
    if (QLIBCProcExec("/bin/cp", "/tmp/ha/info_hd.remote", "/var/lib/ha/info_hd.remote", nullptr,
                      nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to copy /tmp/ha/info_hd.remote", KEST_SRC_NAME, __LINE__);
    }
    return 0;
}
