// Tools that read the system log look for the hook runner's lines by this name.
#define KEST_SRC_NAME "updater_hook"

#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "hooks/hooks.h"
#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kSystemVersionFile = "/etc.defaults/VERSION";

int PreHookPlaceholder() {
    return 0;
}

int PreHookPlaceholder23722() {
    return 0;
}

int PostHookPlaceholder() {
    return 0;
}

constexpr UPDT_HOOK_ROW kPreHooks[] = {
    {0, PreHookPlaceholder, HOOK_HARD},
    {0, HAInstallUpdatePreHandler, HOOK_HARD},
    {0, HAInstallPatchCheckHandler, HOOK_HARD},
    {0, HACopyRemoteDiskInfo, HOOK_HARD},
    {23722, PreHookPlaceholder23722, HOOK_SOFT},
    {25000, HASyncKptiSetting, HOOK_HARD},
    {0, nullptr, 0},
};

constexpr UPDT_HOOK_ROW kPostHooks[] = {
    {0, PostHookPlaceholder, HOOK_HARD},
    {0, nullptr, 0},
};

}  // namespace

const UPDT_HOOK_ROW *UPDTPreHookTable() {
    return kPreHooks;
}

const UPDT_HOOK_ROW *UPDTPostHookTable() {
    return kPostHooks;
}

int UPDTRunHookAction(UPDT_HOOK_ACTION action) {
    pid_t pid = QLIBCProcForkCloseIO();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d fork failed", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (pid == 0) {
        _exit(action());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A hook that was killed did not finish its work: that is a failure.
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return (status >> 8) & 0xFF;
}

int UPDTRunHookRow(const UPDT_HOOK_ROW *row, uint32_t installedBuild) {
    if (row == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    if (row->build != 0) {
        if (row->build < installedBuild) {
            return 0;
        }
        syslog(LOG_ERR, "%s:%d execute hook action for version: %d", KEST_SRC_NAME, __LINE__,
               static_cast<int>(row->build));
    }
    const int result = UPDTRunHookAction(row->action);
    if (result != 0) {
        syslog(LOG_ERR, "%s:%d failed to execute action: %d", KEST_SRC_NAME, __LINE__,
               static_cast<int>(row->build));
        return result;
    }
    return 0;
}

uint32_t UPDTHookInstalledBuild() {
    char text[16] = {};
    if (QLIBCFileGetKeyValue(kSystemVersionFile, "buildnumber", text, sizeof(text), 0) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to get buildnum from %s", KEST_SRC_NAME, __LINE__,
               kSystemVersionFile);
    }
    return static_cast<uint32_t>(strtol(text, nullptr, 10));
}

int UPDTRunHookTable(const UPDT_HOOK_ROW *rows, int pre, uint32_t installedBuild) {
    for (const UPDT_HOOK_ROW *row = rows; row->action != nullptr; ++row) {
        const int result = UPDTRunHookRow(row, installedBuild);
        if (result == 0) {
            continue;
        }
        if (pre != 1) {
            syslog(LOG_ERR, "%s:%d post-hook of version %d failed, err=%d", KEST_SRC_NAME, __LINE__,
                   static_cast<int>(row->build), result);
        } else if (row->kind == HOOK_HARD) {
            syslog(LOG_ERR, "%s:%d upgrade flow is interruptted by hard type pre-hook, err=%d",
                   KEST_SRC_NAME, __LINE__, result);
            return result;
        }
    }
    return 0;
}

int UPDTRunHooks(int pre) {
    const uint32_t installedBuild = UPDTHookInstalledBuild();
    return UPDTRunHookTable(pre == 1 ? kPreHooks : kPostHooks, pre, installedBuild);
}
