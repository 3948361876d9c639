#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>

#include "checks/version.h"
#include "checks/version_text.h"
#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/path/path.h"

namespace {

// Capacities of the raw texts, terminator included.
constexpr size_t kMajorSize = 5;
constexpr size_t kMinorSize = 5;
constexpr size_t kBuildPhaseSize = 17;
constexpr size_t kBuildNumberSize = 9;
constexpr size_t kSizeTextSize = 128;

struct PatchVersionTexts {
    char major[kMajorSize];
    char minor[kMinorSize];
    char buildPhase[kBuildPhaseSize];
    char productVersion[kVersionProductSize];
    char buildNumber[kBuildNumberSize];
    char extractSize[kSizeTextSize];
    char packageExtractSize[kSizeTextSize];
    char indexdbExtractSize[kSizeTextSize];
    char hdpackImgExtractSize[kSizeTextSize];
};

// One required key of the update's VERSION with the line that reports its absence.
struct RequiredKey {
    const char *key;
    char *buffer;
    size_t size;
    const char *failure;
};

// A regular file that its owner may read, and not empty.
bool IsReadableVersionFile(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 && status.st_size > 0 &&
           (status.st_mode & 0xF100) == (S_IFREG | S_IRUSR);
}

bool ReadRequired(const char *path, const RequiredKey &required) {
    if (QLIBCFileGetKeyValue(path, required.key, required.buffer, required.size, 0) > 0) {
        return true;
    }
    syslog(LOG_ERR, "%s:%d %s", KEST_SRC_NAME, __LINE__, required.failure);
    return false;
}

// Reads the version and size keys in their fixed order; false (already logged) at
// the first one missing.
bool ReadPatchVersionTexts(const char *path, PatchVersionTexts *t) {
    const RequiredKey head[] = {
        {"majorversion", t->major, sizeof t->major, "Fail to read new major version"},
        {"minorversion", t->minor, sizeof t->minor, "Fail to read new minor version"},
        {"buildphase", t->buildPhase, sizeof t->buildPhase, "Fail to read new build phase"},
    };
    for (const RequiredKey &required : head) {
        if (!ReadRequired(path, required)) {
            return false;
        }
    }
    if (QLIBCFileGetKeyValue(path, "productversion", t->productVersion, sizeof t->productVersion,
                             0) < 0) {
        syslog(LOG_ERR, "%s:%d Fail to read new product version", KEST_SRC_NAME, __LINE__);
        t->productVersion[0] = '\0';
    }
    const RequiredKey tail[] = {
        {"buildnumber", t->buildNumber, sizeof t->buildNumber, "Fail to read new build number"},
        {"extractsize", t->extractSize, sizeof t->extractSize, "Fail to get patch size"},
        {"packageextractsize", t->packageExtractSize, sizeof t->packageExtractSize,
         "Fail to get package size"},
        {"indexdbextractsize", t->indexdbExtractSize, sizeof t->indexdbExtractSize,
         "Fail to get indexdb size"},
        {"kesthdpackimgextractsize", t->hdpackImgExtractSize, sizeof t->hdpackImgExtractSize,
         "Fail to get kesthdpack size"},
    };
    for (const RequiredKey &required : tail) {
        if (!ReadRequired(path, required)) {
            return false;
        }
    }
    return true;
}

}  // namespace

int UPDTGetPatchInfo(const char *dir, UPDT_PATCH_INFO *info, int32_t *resultCode) {
    if (dir == nullptr || info == nullptr || resultCode == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameters", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    char path[512];
    // A cut path could name another file; it is refused like a missing one.
    if (!QLIBCPathJoin(path, sizeof path, dir, "VERSION") || !IsReadableVersionFile(path)) {
        syslog(LOG_ERR, "%s:%d the file [%s]", KEST_SRC_NAME, __LINE__, path);
        *resultCode = kResultPatchVersion;
        return -1;
    }
    char unique[kVersionUniqueSize] = {};
    if (QLIBCFileGetKeyValue(path, "unique", unique, sizeof unique, 0) <= 0) {
        *resultCode = kResultPatchUnique;
        return -1;
    }
    PatchVersionTexts texts = {};
    if (!ReadPatchVersionTexts(path, &texts)) {
        *resultCode = kResultPatchVersion;
        return -1;
    }

    std::snprintf(info->unique, sizeof info->unique, "%s", unique);
    std::snprintf(info->productVersion, sizeof info->productVersion, "%s", texts.productVersion);
    info->major = UPDTVersionTextToInt32(texts.major);
    info->minor = UPDTVersionTextToInt32(texts.minor);
    info->buildPhase = UPDTVersionTextToInt32(texts.buildPhase);
    info->buildNumber = UPDTVersionTextToInt32(texts.buildNumber);
    info->versionNumber = UPDTVersionNumber(info->major, info->minor);
    info->extractSize = UPDTVersionTextToInt64(texts.extractSize);
    info->packageExtractSize = UPDTVersionTextToInt64(texts.packageExtractSize);
    info->indexdbExtractSize = UPDTVersionTextToInt64(texts.indexdbExtractSize);
    info->hdpackImgExtractSize = UPDTVersionTextToInt64(texts.hdpackImgExtractSize);

    if (info->buildNumber == 0 || info->versionNumber <= 99) {
        syslog(LOG_ERR, "%s:%d bad buildnumber or version of patch in [%s]: %s, %s, %s",
               KEST_SRC_NAME, __LINE__, path, texts.buildNumber, texts.major, texts.minor);
        *resultCode = kResultPatchVersion;
        return -1;
    }
    return 0;
}
