#include <fcntl.h>
#include <unistd.h>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/proc/proc.h"

namespace {

// The negative marker saves later callers the configuration reads. It lives
// in the shared "/tmp": never follow what may have been planted there.
void MarkNotRunning() {
    int fd = QLIBCFileOpenShared(HA_NOT_RUNNING_MARKER, O_WRONLY | O_CREAT, 0666);
    if (fd >= 0) {
        close(fd);
    }
}

}  // namespace

int QLIBCHaIsRunning() {
    if (QLIBCFileIsRegular(HA_RUNNING_MARKER)) {
        return 1;
    }
    if (QLIBCFileIsRegular(HA_NOT_RUNNING_MARKER)) {
        return 0;
    }
    if (QLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "support_ha", "yes", 0) == 1 &&
        QLIBCFileCheckKeyValue("/etc/kestinfo.conf", "runha", "yes", 0) == 1) {
        return 1;
    }
    MarkNotRunning();
    return 0;
}

int QLIBCHaIsActive() {
    return QLIBCHaIsRunning() == 1 && QLIBCFileIsRegular(HA_ROLE_ACTIVE_MARKER) ? 1 : 0;
}

int QLIBCHaHasPassive() {
    switch (HAGetClusterState()) {
        case HA_CLUSTER_BOTH_ONLINE:
        case HA_CLUSTER_OTHER:
            return 1;
        case HA_CLUSTER_NO_PASSIVE:
            return 0;
        default:
            return -1;
    }
}

bool HAIsClusterStackUp() {
    const int corosync = QLIBCProcAliveByPidFile(HA_COROSYNC_PID_FILE) == 1 ? 1 : 0;
    const int pacemaker = QLIBCProcAliveByPidFile(HA_PACEMAKER_PID_FILE) == 1 ? 1 : 0;
    if (corosync != pacemaker) {
        HA_LOG_ERROR("ERROR. corosync:%d. pcmk:%d.", corosync, pacemaker);
    }
    return corosync == 1 && pacemaker == 1;
}

int HAClusterStateFromNodes(int a, int b) {
    if (a == HA_NODE_LOCAL_NOT_RUNNING || b == HA_NODE_LOCAL_NOT_RUNNING) {
        return HA_CLUSTER_NOT_RUNNING;
    }
    if (a == HA_NODE_ONLINE && b == HA_NODE_ONLINE) {
        return HA_CLUSTER_BOTH_ONLINE;
    }
    if (a == HA_NODE_FAILED || b == HA_NODE_FAILED) {
        return HA_CLUSTER_NODE_FAILED;
    }
    if ((a == HA_NODE_ONLINE && b == HA_NODE_REMOTE_NOT_RUNNING) ||
        (a == HA_NODE_REMOTE_NOT_RUNNING && b == HA_NODE_ONLINE)) {
        return HA_CLUSTER_NO_PASSIVE;
    }
    return HA_CLUSTER_OTHER;
}

int HAGetClusterState() {
    if (QLIBCHaIsRunning() == 0 || !HAIsClusterStackUp()) {
        return HA_CLUSTER_NOT_RUNNING;
    }
    const int a = HAGetNodeState(HA_SELECT_HOST0);
    const int b = HAGetNodeState(HA_SELECT_HOST1);
    return HAClusterStateFromNodes(a, b);
}
