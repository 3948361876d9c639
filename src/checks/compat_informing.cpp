#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "checks/capacity.h"
#include "checks/compat.h"
#include "checks/compat_steps.h"
#include "checks/version.h"
#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/keyvalue/keyvalue.h"
#include "lib/list/list.h"
#include "lib/path/path.h"
#include "lib/volume/volume.h"

namespace {

constexpr int kPackageListSize = 512;
constexpr int kTextSize = kCompatTextSize;
constexpr int kListTextSize = 2048;
constexpr int kReasonSize = 8192;
constexpr int kNoteSize = 1024;
constexpr int kPathListSize = 1024;
constexpr int kVolumeFactor = 2;
constexpr int32_t kLastSuiteMajorToUpdate = 2;
constexpr const char *kSuiteInfo = "/var/packages/Tabrin/INFO";
constexpr const char *kSyncServerInfo = "/var/packages/Drovemark/INFO";

struct Package {
    const char *id;
    const char *name;
};

constexpr Package kIncompatible[] = {{"Fernquill", "Fernquill"}, {"qTessel", "qTessel"}};
constexpr Package kNeverSupported[] = {{"Talvane", "Talvane"},
                                       {"Corbeline", "Corbeline"},
                                       {"MossLedger", "Moss Ledger"},
                                       {"TarnVault", "Tarn Vault"},
                                       {"BriarWatch", "Briar Watch"}};

template <size_t N>
void ListEnabled(const Package (&table)[N], SzList **list) {
    for (const Package &package : table) {
        char dir[256];
        char enabled[256];
        if (!QLIBCPathJoin(dir, sizeof dir, "/var/packages", package.id) ||
            !QLIBCPathJoin(enabled, sizeof enabled, dir, "enabled") ||
            !QLIBCFileIsRegular(enabled)) {
            continue;
        }
        char item[256];
        std::snprintf(item, sizeof item, "<li style=\"list-style-position: inside;\">%s</li>",
                      package.name);
        if (QLIBCSzListPush(list, item) < 0) {
            syslog(LOG_ERR, "%s:%d Failed to append %s to list", KEST_SRC_NAME, __LINE__,
                   package.name);
        }
    }
}

// The package text: each non-empty list under its heading.
void PackageText(const CompatRun &run, const SzList *incompatible, const SzList *never, char *text,
                 size_t size) {
    text[0] = '\0';
    if (incompatible->count == 0 && never->count == 0) {
        return;
    }
    char incompatibleDesc[kTextSize];
    char neverDesc[kTextSize];
    UPDTCompatCatalogueText(run.catalogue, "incompatible_desc", incompatibleDesc,
                            sizeof incompatibleDesc);
    UPDTCompatCatalogueText(run.catalogue, "never_support_desc", neverDesc, sizeof neverDesc);
    char incompatibleItems[kListTextSize] = {};
    char neverItems[kListTextSize] = {};
    if (QLIBCSzListDump2Str(incompatible, "", incompatibleItems, sizeof incompatibleItems) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to dump incompatible list to string", KEST_SRC_NAME,
               __LINE__);
    }
    if (QLIBCSzListDump2Str(never, "", neverItems, sizeof neverItems) < 0) {
        syslog(LOG_ERR, "%s:%d Failed to dump never_support list to string", KEST_SRC_NAME,
               __LINE__);
    }
    if (incompatible->count > 0 && never->count > 0) {
        UPDTCompatFormat(text, size, "%s%s<br>%s%s<br>", incompatibleDesc, incompatibleItems,
                         neverDesc, neverItems);
    } else if (incompatible->count > 0) {
        UPDTCompatFormat(text, size, "%s%s<br>", incompatibleDesc, incompatibleItems);
    } else {
        UPDTCompatFormat(text, size, "%s%s<br>", neverDesc, neverItems);
    }
}

uint64_t AvailableKiB(const char *path) {
    return KESTFSGetFSAvailSize(path) / 1024;
}

// Whether an internal volume can take the packages unpacked: the walk of the
// update run's volume check, without its sentence in the message file.
bool VolumesHoldPackages(int64_t packageExtractSize) {
    constexpr const char *kCheck = "CheckPackageSizeFullVolume";
    ListHandle paths(QLIBCSzListAlloc(kPathListSize));
    if (!paths) {
        syslog(LOG_ERR, "%s:%d %s, err=%d", KEST_SRC_NAME, __LINE__, kCheck, -1);
        return false;
    }
    const FS_PATH_FILTER filter = {"/volume", FS_PATH_RW};
    if (KESTFSPathEnum(&filter, paths.out()) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to enumerate file system path, errno=%d \n", KEST_SRC_NAME,
               __LINE__, static_cast<int>(QLIBCErrGet()));
        syslog(LOG_ERR, "%s:%d %s, err=%d", KEST_SRC_NAME, __LINE__, kCheck, -1);
        return false;
    }
    int external = 0;
    const int passed =
        UPDTVolumeWalk(paths.get(), kVolumeFactor * packageExtractSize, AvailableKiB, &external);
    if (paths->count != external) {
        syslog(LOG_ERR, "%s:%d [%s] Find [%d] internal volume, external volume count= [%d]",
               KEST_SRC_NAME, __LINE__, kCheck, paths->count, external);
    }
    syslog(LOG_ERR, "%s:%d %s, err=%d", KEST_SRC_NAME, __LINE__, kCheck, passed ? 0 : -1);
    return passed == 1;
}

void VolumeText(const CompatRun &run, int64_t packageExtractSize, char *text, size_t size) {
    text[0] = '\0';
    if (VolumesHoldPackages(packageExtractSize)) {
        return;
    }
    UPDTCompatCatalogueLine(run.catalogue, "full_volume_desc", text, size);
}

// The document suite of major version 1 or 2 must move to the next one.
void SuiteText(const CompatRun &run, char *text, size_t size) {
    text[0] = '\0';
    if (access(kSuiteInfo, F_OK) != 0) {
        return;
    }
    char version[32];
    if (QLIBCFileGetKeyValue(kSuiteInfo, "version", version, sizeof version, 0) <= 0) {
        syslog(LOG_ERR, "%s:%d Failed to get Scrivo version " KEST_ERR_FMT, KEST_SRC_NAME, __LINE__,
               KEST_ERR_ARGS);
        return;
    }
    const int32_t major = UPDTCompatSuiteMajor(version, kSuiteInfo);
    if (major < 1 || major > kLastSuiteMajorToUpdate) {
        return;
    }
    const char *key = QLIBCFileIsRegular(kSyncServerInfo) ? "update_to_scrivo3_and_replace_cloud"
                                                          : "update_to_scrivo3";
    UPDTCompatCatalogueLine(run.catalogue, key, text, size);
}

}  // namespace

int UPDTCompatInform(const CompatRun &run) {
    ListHandle incompatible(QLIBCSzListAlloc(kPackageListSize));
    ListHandle never(QLIBCSzListAlloc(kPackageListSize));
    if (!incompatible || !never) {
        syslog(LOG_ERR, "%s:%d Failed to allocate list", KEST_SRC_NAME, __LINE__);
        syslog(LOG_ERR, "%s:%d soft check failed", KEST_SRC_NAME, __LINE__);
        return kCompatShow;
    }
    ListEnabled(kIncompatible, incompatible.out());
    ListEnabled(kNeverSupported, never.out());
    char packages[kReasonSize];
    PackageText(run, incompatible.get(), never.get(), packages, sizeof packages);

    UPDT_PATCH_INFO patch = {};
    int32_t code = 0;
    if (UPDTGetPatchInfo(run.updateDir, &patch, &code) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to get patch info, errorNum = %d", KEST_SRC_NAME, __LINE__,
               code);
        syslog(LOG_ERR, "%s:%d soft check failed", KEST_SRC_NAME, __LINE__);
        return kCompatShow;
    }
    char volumes[kTextSize + 8];
    VolumeText(run, patch.packageExtractSize, volumes, sizeof volumes);
    char suite[kTextSize + 8];
    SuiteText(run, suite, sizeof suite);

    char reason[kReasonSize];
    UPDTCompatFormat(reason, sizeof reason, "%s%s%s%s%s", "", packages, volumes, suite, "");
    char note[kNoteSize];
    UPDTCompatCatalogueText(run.catalogue, "must_read_description_short", note, sizeof note);
    UPDTCompatSetResult("leading_note", note);
    UPDTCompatSetResult("can_continue", "yes");
    UPDTCompatSetResult("reason", reason);
    if (reason[0] == '\0') {
        return kCompatNothingToShow;
    }
    syslog(LOG_ERR, "%s:%d Inform user or block update flow", KEST_SRC_NAME, __LINE__);
    return kCompatShow;
}
