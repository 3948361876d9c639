#include "driver/options.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "boot/factory.h"
#include "common/report.h"
#include "driver/modes.h"
#include "lib/error/error.h"

namespace {

constexpr int kResultBadDirectory = 3;
constexpr int kResultBadOption = -21;

// Copies at most size-1 characters: option values are cut to their fields.
void CopyCut(char *field, size_t size, const char *value) {
    std::snprintf(field, size, "%s", value);
}

void SetTargetVolume(const char *value) {
    CopyCut(targetVolume, kTargetVolumeSize, value);
}

// -f and -b: enter the directory, or end with 3.
bool EnterUpdateDir(const char *dir, int *exitStatus) {
    CopyCut(updateDir, kUpdateDirSize, dir);
    if (chdir(updateDir) != 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s:%d fail to chdir, errno = %d, %s", KEST_SRC_NAME, __LINE__, error,
               std::strerror(error));
        *exitStatus = kResultBadDirectory;
        return false;
    }
    return true;
}

int RejectOption(int letter) {
    syslog(LOG_ERR, "%s:%d updater: invalid option [%c]", KEST_SRC_NAME, __LINE__, letter);
    UPDTProgressSet(kStageArguments, kResultBadOption);
    return -1;
}

int RejectHookType() {
    syslog(LOG_ERR, "%s:%d updater: invalid option for -k [pre/post]", KEST_SRC_NAME, __LINE__);
    UPDTProgressSet(kStageArguments, kResultBadOption);
    return -1;
}

// Handles one option. Returns true when the program ends with *exitStatus.
bool ApplyOption(int letter, const char *value, const char *invocation, UPDT_OPTIONS *options,
                 int *exitStatus) {
    switch (letter) {
        case 'h':
            UPDTPrintHelp();
            *exitStatus = 0;
            return true;
        case 'g':
            groupUpdate = true;
            if (emmcBoot) {
                SetTargetVolume("/tmp");
            }
            return false;
        case 'x':
            options->run.decompressArchive = true;
            return false;
        case 's':
            options->run.silentFinish = true;
            return false;
        case 'p':
            CopyCut(programPath, kProgramPathSize, invocation);
            options->compatibility = true;
            return false;
        case 'v':
            SetTargetVolume(value);
            return false;
        case 'i':
            options->run.imageBackup = true;
            return false;
        case 'r':
            options->run.smallUpdate = true;
            SetTargetVolume(value);
            return false;
        case 'd':
            SetTargetVolume(value);
            options->diskVersion = true;
            return false;
        case 'a':
            CopyCut(options->recoverRoot, kRecoverRootSize, value);
            return false;
        case 'f':
            if (EnterUpdateDir(value, exitStatus)) {
                *exitStatus = UPDTFactoryUpdate();
            }
            return true;
        case 'b':
            if (EnterUpdateDir(value, exitStatus)) {
                syslog(LOG_ERR, "%s:%d Skip BIOS upgrade with this platform.", KEST_SRC_NAME,
                       __LINE__);
                *exitStatus = 0;
            }
            return true;
        case 'k':
            if (std::strcmp(value, "pre") == 0) {
                options->preHooks = true;
            } else if (std::strcmp(value, "post") == 0) {
                options->postHooks = true;
            } else {
                *exitStatus = RejectHookType();
                return true;
            }
            return false;
        case 'l':
            if (value[0] != '\0') {
                CopyCut(language, kLanguageSize, value);
            }
            return false;
        default:
            *exitStatus = RejectOption(letter);
            return true;
    }
}

}  // namespace

void UPDTStateDefaults() {
    SetTargetVolume("/volume1");
    CopyCut(language, kLanguageSize, "enu");
    groupUpdate = false;
    networkInstall = false;
}

bool UPDTParseOptions(int argc, char **argv, UPDT_OPTIONS *options, int *exitStatus) {
    *options = UPDT_OPTIONS{};
    optind = 0;  // a full restart of getopt, so that the parse can be repeated
    int letter;
    while ((letter = getopt(argc, argv, kOptionString)) != -1) {
        if (ApplyOption(letter, optarg, argv[0], options, exitStatus)) {
            return true;
        }
    }
    return false;
}
