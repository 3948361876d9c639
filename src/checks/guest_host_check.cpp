#include <sys/wait.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "checks/guest.h"
#include "checks/version_text.h"
#include "lib/conf/conf.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/proc/proc.h"

namespace {

constexpr int kBuildTextSize = 64;
constexpr int kNumberTextSize = 10;

// The first line of a tool's output, read whole, without its line end.
struct ToolLine {
    TextHandle text;
    size_t capacity = 0;

    bool Read(FILE *stream) {
        if (getline(text.out(), &capacity, stream) < 0) {
            return false;
        }
        text.get()[std::strcspn(text.get(), "\n")] = '\0';
        return true;
    }
};

ChildStreamHandle StartHostTool(const char *argument) {
    ChildStreamHandle stream(QLIBCProcPopen(kGuestHostTool, "r", argument, nullptr));
    if (!stream) {
        syslog(LOG_ERR, "%s:%d Failed to get host version, kesterr=[0x%04X]", KEST_SRC_NAME,
               __LINE__, static_cast<unsigned>(QLIBCErrGet()));
    }
    return stream;
}

// The guest's own build, or 0 when it cannot be had.
int32_t GuestBuild() {
    char text[kBuildTextSize] = {};
    if (QLIBCFileGetKeyValue(kGuestVersionPath, "buildnumber", text, sizeof text, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get buildnumber", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    const int32_t build = UPDTVersionTextToInt32(text);
    if (build <= 0) {
        syslog(LOG_ERR, "%s:%d Invalid buildnum %s", KEST_SRC_NAME, __LINE__, text);
        syslog(LOG_ERR, "%s:%d Failed to get buildnumber", KEST_SRC_NAME, __LINE__);
        return 0;
    }
    return build;
}

// Old guests hand the whole decision to the preparation tool.
int PrepareOldGuest(int32_t minBuild) {
    char build[kNumberTextSize];
    char smallFix[kNumberTextSize];
    const int buildLength = std::snprintf(build, sizeof build, "%d", minBuild);
    const int smallFixLength =
        std::snprintf(smallFix, sizeof smallFix, "%d", kGuestMinHostSmallFix);
    if (buildLength < 0 || buildLength >= kNumberTextSize || smallFixLength < 0 ||
        smallFixLength >= kNumberTextSize) {
        syslog(LOG_ERR, "%s:%d VORSA upgrade prepare failed", KEST_SRC_NAME, __LINE__);
        return kGuestCheckFailed;
    }
    const int code = QLIBCProcExec(kGuestPrepareTool, build, smallFix, nullptr, nullptr);
    if (code == 0) {
        return kGuestHostOk;
    }
    if (code == -1) {
        syslog(LOG_ERR, "%s:%d Host version not compatible", KEST_SRC_NAME, __LINE__);
        return kGuestHostTooOld;
    }
    syslog(LOG_ERR, "%s:%d VORSA upgrade prepare failed[%d]", KEST_SRC_NAME, __LINE__, code);
    return kGuestCheckFailed;
}

int CheckHostSystem(int32_t minBuild) {
    ChildStreamHandle stream = StartHostTool("--host-orsa-version-get");
    if (!stream) {
        return kGuestCheckFailed;
    }
    int result = kGuestHostOk;
    ToolLine line;
    if (!line.Read(stream.get())) {
        syslog(LOG_ERR, "%s:%d Failed to readline, errno=%m", KEST_SRC_NAME, __LINE__);
        result = kGuestCheckFailed;
    } else {
        result = UPDTGuestHostSystemResult(line.text.get(), minBuild);
    }
    if (QLIBCProcPclose(stream.release()) == -1) {
        syslog(LOG_ERR, "%s:%d Failed to pclose orsa version result", KEST_SRC_NAME, __LINE__);
    }
    return result;
}

int CheckHostPackage(const char *minimum) {
    ChildStreamHandle stream = StartHostTool("--host-virtualization-package-version-get");
    if (!stream) {
        return kGuestCheckFailed;
    }
    ToolLine line;
    if (!line.Read(stream.get())) {
        syslog(LOG_ERR, "%s:%d Failed to readline, errno=%m", KEST_SRC_NAME, __LINE__);
        // Silence with exit code 1 is the tool's way of saying the package is too old.
        const int status = QLIBCProcPclose(stream.release());
        if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 1) {
            syslog(LOG_ERR, "%s:%d Package version is too old", KEST_SRC_NAME, __LINE__);
            return kGuestPackageTooOld;
        }
        syslog(LOG_ERR, "%s:%d Failed to pclose [%d]", KEST_SRC_NAME, __LINE__, status);
        return kGuestCheckFailed;
    }
    const int result = UPDTGuestHostPackageResult(line.text.get(), minimum);
    if (QLIBCProcPclose(stream.release()) == -1) {
        syslog(LOG_ERR, "%s:%d Failed to pclose package version result", KEST_SRC_NAME, __LINE__);
    }
    return result;
}

// The host checks of a newer guest: its system first, then its package.
int CheckNewGuest() {
    const bool q4 = KESTConfIsQ4Orsa() == 1;
    int result = CheckHostSystem(q4 ? kGuestMinHostBuildQ4 : kGuestMinHostBuild);
    if (result != kGuestHostOk) {
        syslog(LOG_ERR, "%s:%d Check ORSA version fail [%d]", KEST_SRC_NAME, __LINE__, result);
    } else {
        result = CheckHostPackage(q4 ? kGuestMinPackageVersionQ4 : kGuestMinPackageVersion);
        if (result != kGuestHostOk) {
            syslog(LOG_ERR, "%s:%d Check package version fail [%d]", KEST_SRC_NAME, __LINE__,
                   result);
        }
    }
    syslog(LOG_ERR, "%s:%d VORSA upgrade prepare result[%d]", KEST_SRC_NAME, __LINE__, result);
    return result;
}

int Decide() {
    if (KESTConfIsAliOrsa() == 1) {
        return kGuestHostOk;
    }
    const int32_t build = GuestBuild();
    if (build <= 0) {
        return kGuestNoBuild;
    }
    if (build <= kGuestOldBuildLimit) {
        return PrepareOldGuest(KESTConfIsQ4Orsa() == 1 ? kGuestMinHostBuildQ4 : kGuestMinHostBuild);
    }
    return CheckNewGuest();
}

}  // namespace

int UPDTCheckGuestHost() {
    syslog(LOG_ERR, "%s:%d VORSA upgrade preparing...", KEST_SRC_NAME, __LINE__);
    const int result = Decide();
    syslog(LOG_ERR, "%s:%d VORSA upgrade prepare result[%d]", KEST_SRC_NAME, __LINE__, result);
    return result;
}
