#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/execute.h"
#include "common/report.h"
#include "driver/stage.h"
#include "lib/error/error.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kDecompressor = "/usr/bin/xz";

struct Progress {
    const char *target;
    int64_t extractSizeKiB;
};

void ReportGrowth(void *arg) {
    const auto *progress = static_cast<const Progress *>(arg);
    struct stat info = {};
    int64_t size = 0;
    if (stat(progress->target, &info) == 0) {
        size = info.st_size;
    } else if (errno != ENOENT) {
        syslog(LOG_ERR, "%s:%d failed to stat %s, err=%m", KEST_SRC_NAME, __LINE__,
               progress->target);
    }
    UPDTProgressSet(kStageCopy, UPDTDecompressProgress(size, progress->extractSizeKiB));
}

// The child's whole life: the shell does the redirection into target.
[[noreturn]] void Decompress(const char *source, const char *target) {
    char from[1024];
    char to[1024];
    char command[4096] = {};
    if (UPDTShellQuote(source, from, sizeof from) >= 0 &&
        UPDTShellQuote(target, to, sizeof to) >= 0 &&
        UPDTFormatCommand(command, sizeof command, "%s -cd %s > %s", kDecompressor, from, to) &&
        UPDTExecute(command) == 0) {
        _exit(0);
    }
    syslog(LOG_ERR, "%s:%d UPDTExecute(%s) fail.", KEST_SRC_NAME, __LINE__, command);
    _exit(1);
}

}  // namespace

int UPDTDecompressProgress(int64_t targetBytes, int64_t extractSizeKiB) {
    if (extractSizeKiB <= 0 || targetBytes < 0) {
        return 0;
    }
    int64_t share = targetBytes / 1024 * 100 / extractSizeKiB;
    // Anything past the whole archive is written as 100 anyway; keep the product small.
    if (share > 1000) {
        share = 1000;
    }
    return static_cast<int>(static_cast<double>(share) * 0.7);
}

int UPDTDecompressArchive(const char *source, const char *target, int64_t extractSizeKiB) {
    const pid_t child = QLIBCProcForkCloseIO();
    if (child < 0) {
        syslog(LOG_ERR, "%s:%d QLIBCProcFork fail" KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
        return -1;
    }
    if (child == 0) {
        Decompress(source, target);
    }
    Progress progress = {target, extractSizeKiB};
    const int status = UPDTWaitChildTicking(child, ReportGrowth, &progress);
    // A child ended by a signal left a partial archive, as a failed one does.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return 0;
}
