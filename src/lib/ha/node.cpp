#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "lib/error/error.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"

namespace {

struct StatusWord {
    const char *word;
    uint32_t bit;
};

constexpr StatusWord kStatusWords[] = {
    {"UNCLEAN", HA_CRM_UNCLEAN}, {"ONLINE", HA_CRM_ONLINE}, {"OFFLINE", HA_CRM_OFFLINE},
    {"STANDBY", HA_CRM_STANDBY}, {"ONFAIL", HA_CRM_ONFAIL}, {"PENDING", HA_CRM_PENDING},
};

// The configured name of the selected node into name; false when the local
// host is neither host0 nor host1 (asked for the local or the remote node).
bool SelectName(int selector, char *name) {
    char local[HA_HOSTNAME_SIZE] = {};
    if (selector == HA_SELECT_LOCAL || selector == HA_SELECT_REMOTE) {
        if (HAGetHostname(local) != 1) {
            HA_LOG_ERROR("Failed to get host name");
            local[0] = '\0';
        }
    }
    char host0[HA_HOSTNAME_SIZE] = {};
    char host1[HA_HOSTNAME_SIZE] = {};
    if (HAConfGet(HA_CONF_HOST0, 0, host0, sizeof(host0)) != 0) {
        host0[0] = '\0';
    }
    if (HAConfGet(HA_CONF_HOST1, 0, host1, sizeof(host1)) != 0) {
        host1[0] = '\0';
    }
    const char *picked = nullptr;
    if (selector == HA_SELECT_HOST0) {
        picked = host0;
    } else if (selector == HA_SELECT_HOST1) {
        picked = host1;
    } else if (strcmp(host0, local) == 0) {
        picked = selector == HA_SELECT_LOCAL ? host0 : host1;
    } else if (strcmp(host1, local) == 0) {
        picked = selector == HA_SELECT_LOCAL ? host1 : host0;
    } else {
        HA_LOG_INFO("Failed to check node %d", selector);
        return false;
    }
    strcpy(name, picked);
    return true;
}

}  // namespace

uint32_t HACrmStatusBits(const char *flags) {
    uint32_t bits = 0;
    for (const StatusWord &status : kStatusWords) {
        if (strstr(flags, status.word) != nullptr) {
            bits |= status.bit;
        }
    }
    return bits;
}

int HANodeStateFromBits(uint32_t bits) {
    if (bits & HA_CRM_ONFAIL) {
        return HA_NODE_FAILED;
    }
    if ((bits & ~HA_CRM_UNCLEAN) == HA_CRM_OFFLINE) {
        return HA_NODE_OFFLINE;
    }
    if (bits & HA_CRM_OFFLINE) {
        return HA_NODE_OFFLINE_MORE;
    }
    if (bits == HA_CRM_ONLINE) {
        return HA_NODE_ONLINE;
    }
    if (bits & HA_CRM_ONLINE) {
        return HA_NODE_ONLINE_MORE;
    }
    return HA_NODE_UNKNOWN;
}

uint32_t HANodeStatusRead(FILE *stream, const char *name) {
    std::map<std::string, uint32_t> nodes;
    TextHandle line;
    size_t capacity = 0;
    while (stream != nullptr && getline(line.out(), &capacity, stream) >= 0) {
        // The text may hold a zero byte: only what comes before it counts.
        const char *colon = strchr(line.get(), ':');
        if (colon == nullptr) {
            continue;
        }
        nodes[std::string(line.get(), static_cast<size_t>(colon - line.get()))] =
            HACrmStatusBits(colon + 1);
    }
    if (name == nullptr) {
        HA_LOG_ERROR("%s", strerror(EINVAL));
        return 0;
    }
    auto found = nodes.find(name);
    return found == nodes.end() ? 0 : found->second;
}

uint32_t HAGetNodeCrmStatus(const char *name) {
    FileHandle file(fopen(HA_NODE_STATUS_FILE, "re"));
    if (!file) {
        HA_LOG_ERROR("Failed to open %s: %m", HA_NODE_STATUS_FILE);
    }
    return HANodeStatusRead(file.get(), name);
}

int HAGetNodeState(int selector) {
    if (selector < HA_SELECT_LOCAL || selector > HA_SELECT_HOST1) {
        return HA_NODE_UNKNOWN;
    }
    if (QLIBCHaIsRunning() == 0 || !HAIsClusterStackUp()) {
        return selector == HA_SELECT_LOCAL || selector == HA_SELECT_HOST0
                   ? HA_NODE_LOCAL_NOT_RUNNING
                   : HA_NODE_REMOTE_NOT_RUNNING;
    }
    char name[HA_HOSTNAME_SIZE] = {};
    if (!SelectName(selector, name)) {
        return HA_NODE_UNKNOWN;
    }
    if (name[0] == '\0') {
        return HA_NODE_REMOTE_NOT_RUNNING;
    }
    const uint32_t bits = HAGetNodeCrmStatus(name);
    HA_LOG_INFO("node:%d. crmst:0x%x", selector, bits);
    return HANodeStateFromBits(bits);
}
