// Cluster state queries: whether the appliance belongs to a running
// high-availability cluster, whether it holds the active role, and whether
// the cluster has a passive server.
//
// The answers come from files kept by the cluster package: marker files under
// "/tmp", the platform settings, the pid files of corosync and pacemaker, the
// node status file "/tmp/ha/ha_node_status" and the cluster configuration
// "/usr/kest/etc/packages/Pairwell/ha.conf" (whose values are cached in
// "/tmp/.ha.conf"). Nothing here changes the cluster; every query answers
// rather than fails, missing files counting as "no".
//
// Typical use:
//     if (QLIBCHaIsActive() && QLIBCHaHasPassive() != 0) { ... the peer must follow ... }
// The lower operations (node states, configuration, host name) are what the
// queries rest on; messages go to the system log in the form "[HA-LEVEL] module:line: ".
#pragma once

#include <cstdint>
#include <cstdio>

inline constexpr const char *HA_RUNNING_MARKER = "/tmp/.ha.running";
inline constexpr const char *HA_NOT_RUNNING_MARKER = "/tmp/.ha.not.running";
inline constexpr const char *HA_ROLE_ACTIVE_MARKER = "/tmp/ha_role_active";
inline constexpr const char *HA_COROSYNC_PID_FILE = "/var/run/corosync.pid";
inline constexpr const char *HA_PACEMAKER_PID_FILE = "/var/run/pacemaker.pid";
inline constexpr const char *HA_NODE_STATUS_FILE = "/tmp/ha/ha_node_status";
inline constexpr const char *HA_CONF_FILE = "/usr/kest/etc/packages/Pairwell/ha.conf";
inline constexpr const char *HA_CONF_CACHE_FILE = "/tmp/.ha.conf";
inline constexpr const char *HA_HOSTNAME_FILE = "/tmp/.ha.hostname.original";
inline constexpr const char *HA_HOSTNAME_KEPT_FILE = "/var/lib/ha/ha.hostname.original";

// Status bits of a node in the node status file.
inline constexpr uint32_t HA_CRM_UNCLEAN = 0x02;
inline constexpr uint32_t HA_CRM_ONLINE = 0x04;
inline constexpr uint32_t HA_CRM_OFFLINE = 0x08;
inline constexpr uint32_t HA_CRM_STANDBY = 0x10;
inline constexpr uint32_t HA_CRM_ONFAIL = 0x20;
inline constexpr uint32_t HA_CRM_PENDING = 0x40;

// Node states (HAGetNodeState).
enum HaNodeState : int {
    HA_NODE_UNKNOWN = 0,
    HA_NODE_LOCAL_NOT_RUNNING = 1,   // cluster down, asked for the local node or host0
    HA_NODE_REMOTE_NOT_RUNNING = 2,  // cluster down, asked for the remote node or host1; no name
    HA_NODE_ONLINE = 3,
    HA_NODE_ONLINE_MORE = 4,
    HA_NODE_OFFLINE_MORE = 5,
    HA_NODE_OFFLINE = 6,
    HA_NODE_FAILED = 7,
};

// Node selectors (HAGetNodeState).
enum HaNodeSelector : int {
    HA_SELECT_NONE = 0,
    HA_SELECT_LOCAL = 1,
    HA_SELECT_REMOTE = 2,
    HA_SELECT_HOST0 = 3,
    HA_SELECT_HOST1 = 4,
};

// Cluster states (HAGetClusterState).
enum HaClusterState : int {
    HA_CLUSTER_OTHER = 2,
    HA_CLUSTER_BOTH_ONLINE = 1,
    HA_CLUSTER_NODE_FAILED = 3,
    HA_CLUSTER_NOT_RUNNING = 4,
    HA_CLUSTER_NO_PASSIVE = 5,
};

// Configuration types of HAConfGet: an index into the list of ha.conf keys.
inline constexpr int HA_CONF_HOST0 = 7;
inline constexpr int HA_CONF_HOST1 = 8;
inline constexpr int HA_CONF_COROSYNC_KEY = 12;
inline constexpr int HA_CONF_SN_CUSTOM = 14;
inline constexpr int HA_CONF_FIRST_INDEXED = 30;  // 30..40 take an index 0..11
inline constexpr int HA_CONF_LAST_LISTED = 40;
inline constexpr int HA_CONF_LAST_MAPPED = 48;  // 41..48: this node's or the peer's values
inline constexpr int HA_CONF_MAX_INDEX = 11;
inline constexpr int HA_CONF_KEY_SIZE = 32;
inline constexpr int HA_CONF_VALUE_SIZE = 1024;
inline constexpr int HA_HOSTNAME_SIZE = 64;

// 1 when the cluster runs, else 0. A machine found not clustered gets the
// marker "/tmp/.ha.not.running", which answers later calls.
int QLIBCHaIsRunning();
// 1 when the cluster runs and this node holds the active role, else 0.
int QLIBCHaIsActive();
// 1 when the cluster has a passive server, 0 when it runs without one, -1 when
// it is not running or a node failed.
int QLIBCHaHasPassive();

// The cluster state from the daemons and the node states of host0 and host1.
int HAGetClusterState();
// The cluster state for node states a (host0) and b (host1) of a running cluster.
int HAClusterStateFromNodes(int a, int b);
// True when both corosync and pacemaker are alive (a mismatch is logged).
bool HAIsClusterStackUp();

// The state of the selected node (HaNodeSelector).
int HAGetNodeState(int selector);
// The node state for status bits.
int HANodeStateFromBits(uint32_t bits);
// The status bits named in a flags text (substring matches, case-sensitive).
uint32_t HACrmStatusBits(const char *flags);
// The status bits of node name in "/tmp/ha/ha_node_status" (last line wins), 0 when unknown.
uint32_t HAGetNodeCrmStatus(const char *name);
// The same from an open node status stream ("name:flags" lines).
uint32_t HANodeStatusRead(FILE *stream, const char *name);

// The configuration value of type (index for the indexed types) into buffer
// (size bytes). 0, or -1.
[[nodiscard]] int HAConfGet(int type, int index, char *buffer, int size);
// The ha.conf key of type and index into key (HA_CONF_KEY_SIZE bytes); false when there is none.
bool HAConfKeyName(int type, int index, char *key);
// Reads key from the "key=value" file path into buffer (HA_CONF_VALUE_SIZE bytes).
[[nodiscard]] bool HAConfReadKey(const char *path, const char *key, char *buffer);

// This node's original host name into buffer (HA_HOSTNAME_SIZE bytes): 1 with
// the name, 0 when it is empty, -1 on failure.
[[nodiscard]] int HAGetHostname(char *buffer);
// The same from the system's host name alone, cut at its first dot.
[[nodiscard]] int HANetGetHostname(char *buffer);

// One message to the system log (user facility, with the process ID).
void HALog(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));

#define HA_LOG_ERROR(format, ...) \
    HALog(3, "[HA-%s] %s:%d: " format, "ERROR", KEST_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define HA_LOG_INFO(format, ...) \
    HALog(6, "[HA-%s] %s:%d: " format, "INFO", KEST_SRC_NAME, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
