#include <mntent.h>
#include <sys/vfs.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "lib/volume/volume.h"

namespace {

// The mount table line buffer: longer entries are cut by the C library.
constexpr int kMountLineSize = 4096;

struct NamedType {
    const char *name;
    int32_t code;
};

struct MagicType {
    uint64_t magic;
    int32_t code;
};

constexpr NamedType kNamedTypes[] = {
    {"ext4", FS_TYPE_EXT4},
    {"fuseblk.ntfs", FS_TYPE_NTFS},
    {"fuse.ntfs", FS_TYPE_NTFS},
    {"fuse.glusterfs", FS_TYPE_GLUSTERFS},
    {"fuse.gvfsd-fuse", FS_TYPE_GVFS},
    {"fuse.kesthbkpvfs", FS_TYPE_HBKPVFS},
    {"fuse.kestdedup-fused", FS_TYPE_DEDUP},
};

constexpr MagicType kMagicTypes[] = {
    {0x4D44, FS_TYPE_FAT},       {0xEF53, FS_TYPE_EXT3},      {0x01021994, FS_TYPE_EXT3},
    {0x9123683E, FS_TYPE_BTRFS}, {0x5346544E, FS_TYPE_NTFS},  {0xFF534D42, FS_TYPE_CIFS},
    {0xFE534D42, FS_TYPE_CIFS},  {0x482B, FS_TYPE_HFSPLUS},   {0x9660, FS_TYPE_ISO9660},
    {0x15013346, FS_TYPE_UDF},   {0x24051905, FS_TYPE_UBIFS}, {0x61756673, FS_TYPE_AUFS},
    {0x6969, FS_TYPE_NFS},       {0x2011BAB0, FS_TYPE_EXFAT},
};

void FreeArray(FS_INFO **array, int count) {
    for (int i = 0; i < count; ++i) {
        FSInfoFree(array[i]);
    }
    free(array);
}

// The slot of the first wanted mount point equal to dir that is still empty,
// searched from start onward with wrap-around, or -1.
int FindSlot(const SzList *mountPoints, FS_INFO *const *array, int start, const char *dir) {
    int count = mountPoints->count;
    for (int k = 0; k < count; ++k) {
        int i = (start + k) % count;
        const char *wanted = QLIBCSzListGet(mountPoints, i);
        if (array[i] == nullptr && wanted != nullptr && strcmp(wanted, dir) == 0) {
            return i;
        }
    }
    return -1;
}

// 1 when the record was filled, 0 when the file system is left out.
int Measure(FS_INFO *info, const char *wanted, const mntent *entry) {
    snprintf(info->path, sizeof(info->path), "%s", wanted);
    snprintf(info->device, sizeof(info->device), "%s", entry->mnt_fsname);
    info->access = FSInfoAccess(entry->mnt_opts);
    struct statfs fs;
    if (statfs(entry->mnt_dir, &fs) != 0) {
        syslog(LOG_ERR, "%s:%d Failed to statfs %s", KEST_SRC_NAME, __LINE__, entry->mnt_dir);
        return 0;
    }
    auto blockSize = static_cast<uint64_t>(fs.f_bsize);
    info->available = blockSize * static_cast<uint64_t>(fs.f_bavail);
    info->total = blockSize * static_cast<uint64_t>(fs.f_blocks);
    info->freeInodes = static_cast<uint64_t>(fs.f_ffree);
    info->totalInodes = static_cast<uint64_t>(fs.f_files);
    info->type = FSInfoTypeCode(entry->mnt_type, static_cast<uint32_t>(fs.f_type));
    return info->type != FS_TYPE_UNKNOWN;
}

}  // namespace

int32_t FSInfoTypeCode(const char *typeName, uint64_t magic) {
    if (typeName != nullptr) {
        for (const NamedType &named : kNamedTypes) {
            if (strcmp(named.name, typeName) == 0) {
                return named.code;
            }
        }
    }
    for (const MagicType &known : kMagicTypes) {
        if (known.magic == magic) {
            return known.code;
        }
    }
    return FS_TYPE_UNKNOWN;
}

int32_t FSInfoAccess(const char *options) {
    if (options != nullptr && (strncmp(options, "ro", 2) == 0 || strstr(options, "corrupt"))) {
        return FS_ACCESS_RO;
    }
    return FS_ACCESS_RW;
}

void FSInfoFree(FS_INFO *info) {
    free(info);
}

int FSInfoGetAll(const SzList *mountPoints, FS_INFO ***out) {
    if (out != nullptr) {
        *out = nullptr;
    }
    if (mountPoints == nullptr || out == nullptr) {
        syslog(LOG_ERR, "%s:%d null input found in FSInfoGetAll()", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    MountTableHandle table(setmntent(kMountTablePath, "r"));
    if (!table) {
        syslog(LOG_ERR, "%s:%d Failed to open /proc/mounts, errno=%m", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    int count = mountPoints->count;
    auto **array = static_cast<FS_INFO **>(calloc(count > 0 ? count : 1, sizeof(FS_INFO *)));
    if (array == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to calloc for FS_INFO pointer array", KEST_SRC_NAME,
               __LINE__);
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return -1;
    }
    int found = 0;
    int start = 0;
    mntent entry;
    char line[kMountLineSize];
    while (count > 0 && getmntent_r(table.get(), &entry, line, sizeof(line)) != nullptr) {
        if (strcmp(entry.mnt_type, "aufs") == 0) {
            continue;
        }
        int slot = FindSlot(mountPoints, array, start, entry.mnt_dir);
        if (slot < 0) {
            continue;
        }
        start = (slot + 1) % count;
        auto *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
        if (info == nullptr) {
            syslog(LOG_ERR, "%s:%d Failed to calloc for %s", KEST_SRC_NAME, __LINE__,
                   entry.mnt_dir);
            KEST_ERR(ERR_OUT_OF_MEMORY);
            FreeArray(array, count);
            return -1;
        }
        if (!Measure(info, QLIBCSzListGet(mountPoints, slot), &entry)) {
            free(info);
            continue;
        }
        array[slot] = info;
        ++found;
    }
    *out = array;
    return found;
}

int FSInfoGet(const char *mountPoint, FS_INFO **out) {
    if (mountPoint == nullptr || out == nullptr) {
        syslog(LOG_ERR, "%s:%d bad parameter", KEST_SRC_NAME, __LINE__);
        return -1;
    }
    *out = nullptr;
    ListHandle wanted(QLIBCSzListAlloc(1024));
    if (!wanted || QLIBCSzListPush(wanted.out(), mountPoint) < 0) {
        return -1;
    }
    FS_INFO **array = nullptr;
    int found = FSInfoGetAll(wanted.get(), &array);
    if (array == nullptr) {
        syslog(LOG_ERR, "%s:%d FSInfoGetAll(): rgpFSInfo is NULL", KEST_SRC_NAME, __LINE__);
        return found;
    }
    *out = array[0];
    free(array);
    return found;
}
