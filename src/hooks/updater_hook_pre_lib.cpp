// Tools that read the system log look for the cluster hooks' lines by this name.
#define KEST_SRC_NAME "updater_hook_pre_lib"

#include <fcntl.h>
#include <json-c/json.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "hooks/ha_handler_edits.h"
#include "hooks/hooks.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kPackageInfo = "/var/packages/Pairwell/INFO";
constexpr const char *kHandlerScript = "/tmp/ha/handle_ais.sh";
constexpr const char *kUpdatePreCrmNode = "/bin/crm_node";
constexpr const char *kWebApiTool = "/usr/kest/bin/kestwebapi";
constexpr int kResponseTests = 42;
constexpr long kResponsePauseNs = 250L * 1000 * 1000;

// The cluster software's two layouts: the package, or the one built into the system.
struct HaLayout {
    const char *statusTool;    // --status, --remote-name, --remote-drbdip
    const char *kptiTool;      // --remote-name for the KPTI request
    const char *passwordFile;  // rsync's argument
    const char *kptiCrmNode;
};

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

bool IsPackageLayout() {
    return access(kPackageInfo, F_OK) == 0;
}

const HaLayout &Layout() {
    return IsPackageLayout() ? kPackageLayout : kBuiltInLayout;
}

// A stream of a child started with QLIBCProcPopen, reaped when it goes.
struct ToolStream {
    FILE *stream = nullptr;
    ToolStream() = default;
    ToolStream(const char *tool, const char *argument)
        : stream(QLIBCProcPopen(tool, "r", argument, nullptr)) {}
    ToolStream(const ToolStream &) = delete;
    ToolStream &operator=(const ToolStream &) = delete;
    ~ToolStream() { Close(); }
    void Close() {
        if (stream != nullptr) {
            (void)QLIBCProcPclose(stream);
            stream = nullptr;
        }
    }
};

struct FreeText {
    void operator()(char *text) const { free(text); }
};
using TextPtr = std::unique_ptr<char, FreeText>;

// The peer as the cluster tool names it.
struct Peer {
    char name[1024] = {};
    char address[1024] = {};
    ToolStream addressStream;  // stays open until the hook returns
};

// The opening that both handler installs share. 1 to go on with peer filled
// in, 0 to skip the hook, -1 on failure.
int PreparePeer(bool packageWanted, Peer *peer) {
    if (QLIBCHaIsRunning() == 0 || QLIBCHaIsActive() == 0) {
        return 0;
    }
    if (IsPackageLayout() != packageWanted) {
        return 0;
    }
    const char *tool = Layout().statusTool;
    char status[64] = {};
    {
        ToolStream stream(tool, "--status");
        if (stream.stream == nullptr || !HAReadWord(stream.stream, status, sizeof(status))) {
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
        ToolStream stream(tool, "--remote-name");
        if (stream.stream == nullptr ||
            !HAReadWord(stream.stream, peer->name, sizeof(peer->name))) {
            syslog(LOG_ERR, "%s:%d Failed to get remote host name", KEST_SRC_NAME, __LINE__);
            return -1;
        }
    }
    peer->addressStream.stream = QLIBCProcPopen(tool, "r", "--remote-drbdip", nullptr);
    FILE *stream = peer->addressStream.stream;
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
                       Layout().passwordFile, kHandlerScript, destination, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to sync the updated handle ais file to remote", KEST_SRC_NAME,
               __LINE__);
        return -1;
    }
    return 0;
}

// The local KPTI setting from the web-API tool. false when it cannot be had.
bool LocalKptiSetting(bool *enabled) {
    ToolStream tool;
    tool.stream =
        QLIBCProcPopen(kWebApiTool, "r", "--exec", "api=KEST.Core.Hardware.SpectreMeltdown",
                       "method=get", "version=1", nullptr);
    if (tool.stream == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to get KPTI setting", KEST_SRC_NAME, __LINE__);
        return false;
    }
    char *raw = nullptr;
    ReadStreamAll(tool.stream, &raw);
    TextPtr output(raw);
    if (!output) {
        syslog(LOG_ERR, "%s:%d Failed to read process output", KEST_SRC_NAME, __LINE__);
        return false;
    }
    if (!HAKptiSettingParse(output.get(), enabled)) {
        syslog(LOG_ERR, "%s:%d Failed to check KPTI resposne", KEST_SRC_NAME, __LINE__);
        return false;
    }
    return true;
}

bool WaitForFile(const char *path) {
    for (int test = 1; test <= kResponseTests; ++test) {
        if (QLIBCFileIsRegular(path)) {
            return true;
        }
        if (test < kResponseTests) {
            struct timespec pause = {0, kResponsePauseNs};
            while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
    }
    return false;
}

// Reads the peer's answer; false when it cannot be read.
bool ReadResponse(const char *path, TextPtr *text) {
    // "/tmp/ha" may be written by others: never follow a link or block on a FIFO there.
    FdHandle fd(QLIBCFileOpenShared(path, O_RDONLY, 0));
    FileHandle file = StreamFromFd(&fd, "r");
    if (!file) {
        syslog(LOG_ERR, "%s:%d Can't open remote response file: %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    char *raw = nullptr;
    ReadStreamAll(file.get(), &raw);
    text->reset(raw);
    if (!*text) {
        syslog(LOG_ERR, "%s:%d Can't read remote response: %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    return true;
}

}  // namespace

bool HAReadWord(FILE *stream, char *word, int size) {
    if (stream == nullptr || word == nullptr || size < 2) {
        return false;
    }
    char format[32];
    snprintf(format, sizeof(format), "%%%ds", size - 1);
    return fscanf(stream, format, word) == 1;
}

void HADropLineEnd(char *line) {
    const size_t length = strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[length - 1] = '\0';
    }
}

bool HAKptiSettingParse(const char *json, bool *enabled) {
    JsonHandle root(json_tokener_parse(json));
    json_object *data = nullptr;
    json_object *setting = nullptr;
    if (!root || !json_object_is_type(root.get(), json_type_object) ||
        !json_object_object_get_ex(root.get(), "data", &data) ||
        !json_object_is_type(data, json_type_object) ||
        !json_object_object_get_ex(data, "enable_spectre_meltdown_mitigation", &setting) ||
        !json_object_is_type(setting, json_type_boolean)) {
        return false;
    }
    *enabled = json_object_get_boolean(setting) != 0;
    return true;
}

bool HAWebApiSucceeded(const char *json) {
    JsonHandle root(json_tokener_parse(json));
    json_object *success = nullptr;
    return root && json_object_is_type(root.get(), json_type_object) &&
           json_object_object_get_ex(root.get(), "success", &success) &&
           json_object_is_type(success, json_type_boolean) && json_object_get_boolean(success);
}

size_t ReadStreamAll(FILE *stream, char **out) {
    if (stream == nullptr || out == nullptr || *out != nullptr) {
        syslog(LOG_ERR, "%s:%d Bad parameters", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    constexpr size_t kChunk = 1024;
    char *buffer = static_cast<char *>(calloc(kChunk, 1));
    if (buffer == nullptr) {
        syslog(LOG_ERR, "%s:%d Can't calloc: %m", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    size_t offset = 0;
    for (;;) {
        const size_t got = fread(buffer + offset, 1, kChunk, stream);
        if (got == kChunk) {
            char *grown = static_cast<char *>(realloc(buffer, offset + 2 * kChunk));
            if (grown == nullptr) {
                syslog(LOG_ERR, "%s:%d Can't realloc: %m", KEST_SRC_NAME, __LINE__);
                free(buffer);
                return 0;
            }
            buffer = grown;
            offset += kChunk;
            continue;
        }
        if (!feof(stream)) {
            syslog(LOG_ERR, "%s:%d Can't read from pipe: %m", KEST_SRC_NAME, __LINE__);
            free(buffer);
            return 0;
        }
        buffer[offset + got] = '\0';
        const size_t length = strlen(buffer);
        char *shrunk = static_cast<char *>(realloc(buffer, length + 1));
        if (shrunk == nullptr) {
            syslog(LOG_ERR, "%s:%d Can't realloc: %m", KEST_SRC_NAME, __LINE__);
            free(buffer);
            return 0;
        }
        *out = shrunk;
        return length + 1;
    }
}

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

bool HASetRemoteKpti(bool enabled) {
    const HaLayout &layout = Layout();
    char name[1024] = {};
    {
        ToolStream stream(layout.kptiTool, "--remote-name");
        if (stream.stream == nullptr ||
            QLIBCProcFgets(name, sizeof(name), stream.stream) == nullptr || name[0] == '\0' ||
            name[0] == '\n') {
            syslog(LOG_ERR, "%s:%d Failed to get remote host name", KEST_SRC_NAME, __LINE__);
            stream.Close();
            syslog(LOG_ERR, "%s:%d Failed to get remote hostname", KEST_SRC_NAME, __LINE__);
            return false;
        }
    }
    // A name printed without a line end keeps its last letter.
    HADropLineEnd(name);
    char request[512];
    int length = snprintf(request, sizeof(request),
                          "API_REQ %8d--exec api=KEST.Core.Hardware.SpectreMeltdown method=set "
                          "version=1 enable_spectre_meltdown_mitigation=%s",
                          static_cast<int>(getpid()), enabled ? "true" : "false");
    if (length < 0 || length >= static_cast<int>(sizeof(request))) {
        syslog(LOG_ERR, "%s:%d Buffer too small", KEST_SRC_NAME, __LINE__);
        return false;
    }
    char path[512];
    length =
        snprintf(path, sizeof(path), "/tmp/ha/ha.webapi.return.%d", static_cast<int>(getpid()));
    if (length < 0 || length >= static_cast<int>(sizeof(path))) {
        syslog(LOG_ERR, "%s:%d Buffer too small", KEST_SRC_NAME, __LINE__);
        return false;
    }
    // A file left by an earlier process of the same ID is no answer to this request.
    unlink(path);
    if (QLIBCProcExec(layout.kptiCrmNode, "--node", name, "--mesg", request) < 0) {
        syslog(LOG_ERR, "%s:%d Command failure", KEST_SRC_NAME, __LINE__);
        return false;
    }
    if (!WaitForFile(path)) {
        syslog(LOG_ERR, "%s:%d No response: %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    TextPtr response;
    if (!ReadResponse(path, &response)) {
        return false;
    }
    if (!HAWebApiSucceeded(response.get())) {
        syslog(LOG_ERR, "%s:%d WebAPI failure: %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    return true;
}

int HASyncKptiSetting() {
    if (QLIBCHaIsRunning() == 0 || QLIBCHaIsActive() == 0) {
        return 0;
    }
    syslog(LOG_ERR, "%s:%d Start synchronizing KPTI setting", KEST_SRC_NAME, __LINE__);
    if (QLIBCHaHasPassive() == 0) {
        syslog(LOG_ERR, "%s:%d Cluster without passive server, skip synchronizing KPTI setting",
               KEST_SRC_NAME, __LINE__);
        return 0;
    }
    if (QLIBCFileCheckKeyValue("/etc.defaults/kestinfo.conf", "support_spectre_meltdown_mitigation",
                               "yes", 0) == 0) {
        syslog(LOG_ERR, "%s:%d Do not support KPTI", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    syslog(LOG_ERR, "%s:%d Retrieving KPTI setting", KEST_SRC_NAME, __LINE__);
    bool enabled = false;
    if (!LocalKptiSetting(&enabled)) {
        syslog(LOG_ERR, "%s:%d Failed to get local KPTI setting", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d KPTI setting: %s", KEST_SRC_NAME, __LINE__,
           enabled ? "enabled" : "disabled");
    syslog(LOG_ERR, "%s:%d Setting remote KPTI", KEST_SRC_NAME, __LINE__);
    if (!HASetRemoteKpti(enabled)) {
        syslog(LOG_ERR, "%s:%d Failed to set remote KPTI", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    syslog(LOG_ERR, "%s:%d Succeeded in synchronizing KPTI setting", KEST_SRC_NAME, __LINE__);
    return 0;
}
