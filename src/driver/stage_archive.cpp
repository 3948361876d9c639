#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "common/execute.h"
#include "common/report.h"
#include "driver/run.h"
#include "driver/stage.h"
#include "lib/cksum/cksum.h"
#include "lib/error/error.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

namespace {

constexpr int64_t kStagingMarginKiB = 10240;
constexpr size_t kPathSize = 512;
constexpr size_t kQuotedSize = 2 * kPathSize;
constexpr size_t kCommandSize = 4096;

struct Paths {
    char from[kPathSize];
    char to[kPathSize];
    bool fit;  // false: a path did not fit, and both are to be taken as missing
};

Paths Between(const char *sourceName, const char *stagedName) {
    Paths paths;
    paths.fit = QLIBCPathJoin(paths.from, sizeof paths.from, updateDir, sourceName) &&
                QLIBCPathJoin(paths.to, sizeof paths.to, targetVolume, stagedName);
    return paths;
}

// "/bin/mv -f FROM TO" with both paths quoted for the shell. False when it cannot be
// run (nothing may run with a cut path) or fails; command then holds what was tried.
bool Move(const Paths &paths, char (&command)[kCommandSize]) {
    char from[kQuotedSize];
    char to[kQuotedSize];
    command[0] = '\0';
    if (UPDTShellQuote(paths.from, from, sizeof from) < 0 ||
        UPDTShellQuote(paths.to, to, sizeof to) < 0) {
        return false;
    }
    return UPDTFormatCommand(command, sizeof command, "/bin/mv -f %s %s", from, to) &&
           UPDTExecute(command) == 0;
}

// Whether the volume can take the decompressed archive next to what else is staged.
bool RoomToDecompress(const UPDT_PATCH_INFO &patch) {
    const int64_t sum = patch.extractSize + patch.packageExtractSize + patch.indexdbExtractSize +
                        patch.hdpackImgExtractSize;
    if (sum <= 0) {
        syslog(LOG_ERR, "%s:%d Bad parameters %lld", KEST_SRC_NAME, __LINE__,
               static_cast<long long>(sum));
        return false;
    }
    struct statfs info = {};
    if (statfs(targetVolume, &info) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to statfs %s [%m]", KEST_SRC_NAME, __LINE__, targetVolume);
        return false;
    }
    const uint64_t freeKiB = (static_cast<uint64_t>(info.f_bsize) * info.f_bavail) >> 10;
    const auto required = static_cast<uint64_t>(sum) + kStagingMarginKiB;
    if (freeKiB < required) {
        syslog(LOG_ERR, "%s:%d Require %llu KB > free space %llu KB", KEST_SRC_NAME, __LINE__,
               static_cast<unsigned long long>(required), static_cast<unsigned long long>(freeKiB));
        return false;
    }
    return true;
}

// How the system archive reached the volume in this run.
enum class Staged { Nothing, Failed, Decompressed, Moved, Found };

// An archive that an earlier run moved to the volume and could not put back, while the
// update no longer holds it: it is the update's system, so it is staged where it is.
Staged FindMovedArchive(char (&target)[kPathSize]) {
    const Paths paths = Between("hda1.tgz", "KestUpgrade.tar.gz");
    if (!paths.fit || access(paths.to, F_OK) != 0) {
        return Staged::Nothing;
    }
    syslog(LOG_ERR, "%s:%d hda1.tgz is staged as %s already", KEST_SRC_NAME, __LINE__,
           "KestUpgrade.tar.gz");
    std::snprintf(target, sizeof target, "%s", paths.to);
    return Staged::Found;
}

// Stages "hda1.tgz" decompressed or as it is; target gets the staged path.
Staged StageSystemArchive(const UPDT_RUN_FLAGS &flags, const UPDT_PATCH_INFO &patch,
                          char (&target)[kPathSize]) {
    const Paths moved = Between("hda1.tgz", "KestUpgrade.tar.gz");
    // An update may come without a system archive; then there is no checksum either.
    if (!moved.fit || access(moved.from, F_OK) != 0) {
        return FindMovedArchive(target);
    }
    if (flags.decompressArchive || RoomToDecompress(patch)) {
        syslog(LOG_ERR, "%s:%d Decompress hda1.tgz to KestUpgrade.tar", KEST_SRC_NAME, __LINE__);
        const Paths paths = Between("hda1.tgz", "KestUpgrade.tar");
        std::snprintf(target, sizeof target, "%s", paths.to);
        return UPDTDecompressArchive(paths.from, paths.to, patch.extractSize) == 0
                   ? Staged::Decompressed
                   : Staged::Failed;
    }
    syslog(LOG_ERR, "%s:%d Move hda1.tgz to %s", KEST_SRC_NAME, __LINE__, "KestUpgrade.tar.gz");
    std::snprintf(target, sizeof target, "%s", moved.to);
    char command[kCommandSize];
    if (!Move(moved, command)) {
        syslog(LOG_ERR, "%s:%d UPDTExecute(%s) fail.", KEST_SRC_NAME, __LINE__, command);
        return Staged::Failed;
    }
    return Staged::Moved;
}

// The moved archive is the update's only copy of its system: it goes back under its
// own name, or stays on the volume when it cannot.
void ReturnMovedArchive() {
    const Paths paths = Between("hda1.tgz", "KestUpgrade.tar.gz");
    syslog(LOG_ERR, "%s:%d Move %s back to %s", KEST_SRC_NAME, __LINE__, paths.to, paths.from);
    if (!UPDTMoveFile(paths.to, paths.from)) {
        syslog(LOG_ERR, "%s:%d Failed to move %s back to %s [%m]", KEST_SRC_NAME, __LINE__,
               paths.to, paths.from);
    }
}

// The companions are best effort: the installation goes on without them.
void MoveCompanion(const char *sourceName, const char *stagedName) {
    const Paths paths = Between(sourceName, stagedName);
    if (!paths.fit || access(paths.from, F_OK) != 0) {
        return;
    }
    char command[kCommandSize];
    if (!Move(paths, command)) {
        syslog(LOG_ERR, "%s:%d mv %s to %s/%s fail.", KEST_SRC_NAME, __LINE__, sourceName,
               targetVolume, stagedName);
    }
}

// An older tool on the volume is replaced, never merged with the new one.
void MoveStorageFirmwareTool() {
    const Paths paths = Between("sas_fw_upgrade_tool", "sas_fw_upgrade_tool");
    if (!paths.fit || access(paths.from, X_OK) != 0) {
        return;
    }
    if (access(paths.to, F_OK) == 0 &&
        QLIBCProcExec("/bin/rm", "-rf", paths.to, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s:%d remove %s fail [%m]", KEST_SRC_NAME, __LINE__, paths.to);
    }
    char command[kCommandSize];
    if (!Move(paths, command)) {
        syslog(LOG_ERR, "%s:%d %s fail.", KEST_SRC_NAME, __LINE__, command);
    }
}

}  // namespace

int UPDTStageArchive(const UPDT_RUN_FLAGS *flags, const UPDT_PATCH_INFO *patch) {
    char target[kPathSize] = {};
    const Staged staged = StageSystemArchive(*flags, *patch, target);
    bool failed = staged == Staged::Failed;
    if (staged != Staged::Nothing && !failed && !UPDTWriteArchiveChecksum(target)) {
        syslog(LOG_ERR, "%s:%d Failed to write checksum of %s under %s", KEST_SRC_NAME, __LINE__,
               target, targetVolume);
        failed = true;
    }
    if (failed) {
        if (staged == Staged::Moved) {
            ReturnMovedArchive();
        }
        UPDTCleanStaging();
        syslog(LOG_ERR, "%s:%d Fail to move/extract hda1 and packages!!", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    UPDTProgressSet(kStageCopy, 70);
    MoveCompanion("packages", "KestUpgradePackages");
    MoveCompanion("indexdb.txz", "KestUpgradeIndexdb.txz");
    MoveCompanion("kesthdpack_img.txz", "KestUpgradeKesthdpackImg.txz");
    MoveStorageFirmwareTool();
    return 0;
}
