// Tools that read the system log look for the cluster hooks' lines by this name,
// the KPTI sync's among them.
#define KEST_SRC_NAME "updater_hook_pre_lib"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "hooks/cluster_layout.h"
#include "hooks/hooks.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/ha/ha.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kWebApiTool = "/usr/kest/bin/kestwebapi";
constexpr int kResponseTests = 42;
constexpr long kResponsePauseNs = 250L * 1000 * 1000;

// The whole answer of a tool or of the peer; false, logged, when it cannot be read.
bool ReadAll(FILE *stream, std::string *text) {
    if (!QLIBCProcReadAll(stream, text)) {
        syslog(LOG_ERR, "%s:%d Can't read from pipe: %m", KEST_SRC_NAME, __LINE__);
        return false;
    }
    return true;
}

// The local KPTI setting from the web-API tool. false when it cannot be had.
bool LocalKptiSetting(bool *enabled) {
    ChildStreamHandle tool(QLIBCProcPopen(kWebApiTool, "r", "--exec",
                                          "api=KEST.Core.Hardware.SpectreMeltdown", "method=get",
                                          "version=1", nullptr));
    if (!tool) {
        syslog(LOG_ERR, "%s:%d Failed to get KPTI setting", KEST_SRC_NAME, __LINE__);
        return false;
    }
    std::string output;
    if (!ReadAll(tool.get(), &output)) {
        syslog(LOG_ERR, "%s:%d Failed to read process output", KEST_SRC_NAME, __LINE__);
        return false;
    }
    if (!HAKptiSettingParse(output.c_str(), enabled)) {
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
bool ReadResponse(const char *path, std::string *text) {
    // "/tmp/ha" may be written by others: never follow a link or block on a FIFO there.
    FdHandle fd(QLIBCFileOpenShared(path, O_RDONLY, 0));
    FileHandle file = StreamFromFd(&fd, "r");
    if (!file) {
        syslog(LOG_ERR, "%s:%d Can't open remote response file: %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    if (!ReadAll(file.get(), text)) {
        syslog(LOG_ERR, "%s:%d Can't read remote response: %s", KEST_SRC_NAME, __LINE__, path);
        return false;
    }
    return true;
}

}  // namespace

bool HASetRemoteKpti(bool enabled) {
    const HaLayout &layout = HALayout();
    char name[1024] = {};
    {
        ChildStreamHandle stream(QLIBCProcPopen(layout.kptiTool, "r", "--remote-name", nullptr));
        if (!stream || QLIBCProcFgets(name, sizeof(name), stream.get()) == nullptr ||
            name[0] == '\0' || name[0] == '\n') {
            syslog(LOG_ERR, "%s:%d Failed to get remote host name", KEST_SRC_NAME, __LINE__);
            stream.reset();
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
    std::string response;
    if (!ReadResponse(path, &response)) {
        return false;
    }
    if (!HAWebApiSucceeded(response.c_str())) {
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
