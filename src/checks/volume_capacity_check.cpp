#include <syslog.h>

#include <cstdio>

#include "checks/capacity.h"
#include "common/report.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "lib/volume/volume.h"

namespace {

constexpr int kVolumeFactor = 2;
constexpr int kPathListSize = 1024;

uint64_t AvailableKiB(const char *path) {
    return KESTFSGetFSAvailSize(path) / 1024;
}

bool IsInternal(const char *path) {
    VOLUME_PATH parsed = {};
    return KESTVolumePathParse(path, &parsed) == 1 && parsed.pathType == VOLUME_PATH_VOLUME;
}

void LeaveSentence(int64_t needKiB) {
    char sentence[256];
    UPDTVolumeSentence(needKiB, sentence, sizeof sentence);
    if (UPDTMessageSet(sentence) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to QLIBCFileSetKeyValue" KEST_ERR_FMT, KEST_SRC_NAME,
               __LINE__, KEST_ERR_ARGS);
    }
}

}  // namespace

int UPDTVolumeWalk(const SzList *paths, int64_t needKiB, uint64_t (*availableKiB)(const char *),
                   int *externalCount) {
    *externalCount = 0;
    for (int i = 0; i < paths->count; ++i) {
        const char *path = paths->items[i];
        if (!IsInternal(path)) {
            ++*externalCount;
            continue;
        }
        const uint64_t available = availableKiB(path);
        if (needKiB < 0 || available > static_cast<uint64_t>(needKiB)) {
            return 1;
        }
    }
    return *externalCount == paths->count ? 1 : 0;
}

void UPDTVolumeSentence(int64_t needKiB, char *buffer, size_t size) {
    std::snprintf(buffer, size,
                  "Insufficient capacity for update. Please make sure the volume has at least "
                  "%.2f MB available.",
                  static_cast<double>(needKiB / 1024 + 1));
}

int UPDTCheckVolumeCapacity(int64_t packageExtractSize) {
    const int64_t need = kVolumeFactor * packageExtractSize;
    ListHandle paths(QLIBCSzListAlloc(kPathListSize));
    if (!paths) {
        syslog(LOG_ERR, "%s:%d %s, err=%d", KEST_SRC_NAME, __LINE__, "CheckPackageSize", -1);
        return -1;
    }
    const FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
    if (KESTFSPathEnum(&filter, paths.out()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to enumerate file system path, errno=%d \n", KEST_SRC_NAME,
               __LINE__, static_cast<int>(QLIBCErrGet()));
        syslog(LOG_ERR, "%s:%d %s, err=%d", KEST_SRC_NAME, __LINE__, "CheckPackageSize", -1);
        return -1;
    }
    int external = 0;
    const int passed = UPDTVolumeWalk(paths.get(), need, AvailableKiB, &external);
    if (!passed) {
        LeaveSentence(need);
    }
    if (paths->count != external) {
        syslog(LOG_ERR, "%s:%d [%s] Find [%d] internal volume, external volume count= [%d]",
               KEST_SRC_NAME, __LINE__, "CheckPackageSize", paths->count, external);
    }
    const int result = passed ? 0 : -1;
    syslog(LOG_ERR, "%s:%d %s, err=%d", KEST_SRC_NAME, __LINE__, "CheckPackageSize", result);
    return result;
}
