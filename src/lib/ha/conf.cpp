#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"

namespace {

constexpr const char *kConfKeys[HA_CONF_LAST_LISTED + 1] = {
    "drbd_if",
    "drbd_if_origin",
    "drbd_ip0",
    "drbd_ip1",
    "drbd_netmask",
    "drbd_bond_mode_origin",
    "drbd_mtu_origin",
    "host0",
    "host1",
    "ip0",
    "ip1",
    "ping_serv_ip",
    "corosync_key",
    "ha_sn",
    "ha_sn_custom",
    "ha_model",
    "ha_unique",
    "ha_hostname",
    "ha_if_main",
    "ha_gateway",
    "begin_time",
    "is_hybrid",
    "model_group",
    "model0",
    "model1",
    "maxdisks0",
    "maxdisks1",
    "sn0",
    "sn1",
    "lan_num",
    "ha_if",
    "ha_ip",
    "ha_netmask",
    "ha_if_enabled",
    "ha_bond_if",
    "ha_bond_ip",
    "ha_bond_netmask",
    "ha_bond_if_enabled",
    "ha_mac_",
    "mac0_",
    "mac1_",
};

// Types 41 to 48 stand for this node's or the peer's values; the updater never
// asks for them, so they are refused rather than resolved. -1 when unmapped.
int MapType(int type) {
    if (type < 0 || type > HA_CONF_LAST_MAPPED) {
        HA_LOG_ERROR("%s", strerror(EINVAL));
        return -1;
    }
    return type <= HA_CONF_LAST_LISTED ? type : -1;
}

// The cache sits in the shared "/tmp": a link or other non-regular file
// planted at its name is replaced by a regular file before it is written.
bool PrepareCache() {
    int fd = QLIBCFileOpenSharedReplace(HA_CONF_CACHE_FILE, O_WRONLY | O_CREAT, 0644);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

bool HAConfKeyName(int type, int index, char *key) {
    if (key == nullptr || type < 0 || type > HA_CONF_LAST_LISTED ||
        (type >= HA_CONF_FIRST_INDEXED && (index < 0 || index > HA_CONF_MAX_INDEX))) {
        HA_LOG_ERROR("%s", strerror(EINVAL));
        return false;
    }
    if (type >= HA_CONF_FIRST_INDEXED) {
        snprintf(key, HA_CONF_KEY_SIZE, "%s%d", kConfKeys[type], index);
    } else {
        snprintf(key, HA_CONF_KEY_SIZE, "%s", kConfKeys[type]);
    }
    return true;
}

bool HAConfReadKey(const char *path, const char *key, char *buffer) {
    if (path == nullptr || key == nullptr || buffer == nullptr) {
        HA_LOG_ERROR("%s", strerror(EINVAL));
        return false;
    }
    ListHandle list(QLIBCSzListAlloc(1024));
    HashHandle hash(QLIBCSzHashAlloc(1024));
    if (!list || !hash) {
        HA_LOG_ERROR("%s", strerror(ENOMEM));
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return false;
    }
    SzList *listHandle = list.release();
    const int pushed = QLIBCSzListPush(&listHandle, key);
    list.reset(listHandle);
    if (pushed < 0) {
        HA_LOG_ERROR("Failed to push key into list");
        return false;
    }
    SzHash *hashHandle = hash.release();
    const int found = QLIBCFileGetKeys(path, list.get(), &hashHandle, "=");
    hash.reset(hashHandle);
    if (found != 1) {
        return false;
    }
    const char *value = QLIBCSzHashGetValue(hash.get(), key);
    if (value == nullptr) {
        HA_LOG_ERROR("Failed to get value from hash");
        return false;
    }
    if (strlen(value) >= HA_CONF_VALUE_SIZE) {
        HA_LOG_ERROR("%s", strerror(ENOBUFS));
        return false;
    }
    strcpy(buffer, value);
    return true;
}

int HAConfGet(int type, int index, char *buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        HA_LOG_ERROR("%s", strerror(EINVAL));
        return -1;
    }
    const int mapped = MapType(type);
    if (mapped < 0) {
        HA_LOG_ERROR("Failed to map conf type %d to real conf type", type);
        return -1;
    }
    char key[HA_CONF_KEY_SIZE] = {};
    if (!HAConfKeyName(mapped, index, key)) {
        HA_LOG_ERROR("Failed to get the key of conf type %d, idx %d", mapped, index);
        return -1;
    }
    // The corosync key is a secret: it is never copied into the world-readable cache.
    const bool cacheable = mapped != HA_CONF_COROSYNC_KEY;
    char value[HA_CONF_VALUE_SIZE] = {};
    bool cached = cacheable && QLIBCFileIsRegular(HA_CONF_CACHE_FILE) &&
                  HAConfReadKey(HA_CONF_CACHE_FILE, key, value);
    if (!cached) {
        if (!HAConfReadKey(HA_CONF_FILE, key, value)) {
            return -1;
        }
        if (cacheable && (!PrepareCache() ||
                          QLIBCFileSetKeyValue(HA_CONF_CACHE_FILE, key, value, nullptr) < 0)) {
            HA_LOG_ERROR("Failed to set key");
        }
    }
    if (mapped == HA_CONF_SN_CUSTOM && size == 31) {
        memcpy(buffer, value, 31);
    } else {
        snprintf(buffer, static_cast<size_t>(size), "%s", value);
    }
    return 0;
}
