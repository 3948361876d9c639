// Volumes and file systems of the platform support library.
//
// The storage manager describes every data volume in its volume table
// (kVolumeTabPath, six blank-separated fields a line); the kernel's mount table
// says what is mounted where. KESTVolumeTableEnum reads the table through a
// filter into VOLUME_TAB rows, KESTVolumeInfoListFromTab turns rows into
// VOLUME_INFO records (mount state, sizes, writability), and
// KESTVolumeMountVolInfoEnum / KESTVolumeMountVolAllEnum do both in one call;
// free their lists with KESTVolumeTabFree / KESTVolumeInfoFree. FSInfoGet and
// FSInfoGetAll measure mount points (free each record with FSInfoFree),
// KESTFSPathEnum lists mount points, KESTVolumePathParse / KESTVolumeRootParse
// take volume paths apart, and KESTFSMkdirP creates directory paths.
//
// The row, option and type-code parsers are exposed on their own so that they
// can be checked without the tables they normally read.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "lib/list/list.h"

inline constexpr const char *kVolumeTabPath = "/run/keststorage/volumetab";
inline constexpr const char *kMountTablePath = "/proc/mounts";
inline constexpr const char *kVolumeAttrName = "user.kest.vol.attr";

// VOLUME_TAB status, task, container and location codes.
inline constexpr int32_t VOLUME_STATUS_NORMAL = 1;
inline constexpr int32_t VOLUME_STATUS_CRASHED = 2;
inline constexpr int32_t VOLUME_TASK_NONE = 1;
inline constexpr int32_t VOLUME_TASK_BUILDING = 2;
inline constexpr int32_t VOLUME_CNR_CROSS = 1;
inline constexpr int32_t VOLUME_CNR_INTERNAL = 2;
inline constexpr int32_t VOLUME_CNR_EUNIT = 4;
inline constexpr int32_t VOLUME_CNR_OTHER = 8;
inline constexpr int32_t VOLUME_LOC_INTERNAL = 1;
inline constexpr int32_t VOLUME_LOC_EUNIT = 2;
inline constexpr int32_t VOLUME_LOC_USB = 4;
inline constexpr int32_t VOLUME_LOC_ESATA = 8;

// Path types of VOLUME_PATH and VOLUME_ROOT.
inline constexpr int32_t VOLUME_PATH_VOLUME = 0x1;    // "/volume<n>"
inline constexpr int32_t VOLUME_PATH_X = 0x2;         // "/volumeX<n>"
inline constexpr int32_t VOLUME_PATH_USB = 0x4;       // "/volumeUSB<n>"
inline constexpr int32_t VOLUME_PATH_SATA = 0x8;      // "/volumeSATA<n>"
inline constexpr int32_t VOLUME_PATH_GLUSTER = 0x40;  // "/volumeGluster<n>"

// Options of the VOLUME_INFO enumerations.
inline constexpr int VOLUME_OPT_WITH_GLUSTER = 0x1;  // keep volumes that carry gluster bricks
inline constexpr int VOLUME_OPT_WITH_ATTR2 = 0x2;    // keep volumes whose attribute has bit 0x2

// FS_INFO access.
inline constexpr int32_t FS_ACCESS_RW = 1;
inline constexpr int32_t FS_ACCESS_RO = 2;

// FS_INFO type codes; FS_TYPE_UNKNOWN file systems are not reported.
inline constexpr int32_t FS_TYPE_UNKNOWN = -1;
inline constexpr int32_t FS_TYPE_FAT = 0;
inline constexpr int32_t FS_TYPE_EXT3 = 1;  // ext2/ext3 family and tmpfs
inline constexpr int32_t FS_TYPE_EXT4 = 2;
inline constexpr int32_t FS_TYPE_BTRFS = 3;
inline constexpr int32_t FS_TYPE_NTFS = 5;
inline constexpr int32_t FS_TYPE_CIFS = 6;
inline constexpr int32_t FS_TYPE_HFSPLUS = 7;
inline constexpr int32_t FS_TYPE_ISO9660 = 8;
inline constexpr int32_t FS_TYPE_UDF = 9;
inline constexpr int32_t FS_TYPE_GLUSTERFS = 10;
inline constexpr int32_t FS_TYPE_UBIFS = 11;
inline constexpr int32_t FS_TYPE_GVFS = 12;
inline constexpr int32_t FS_TYPE_AUFS = 13;
inline constexpr int32_t FS_TYPE_NFS = 14;
inline constexpr int32_t FS_TYPE_EXFAT = 18;
inline constexpr int32_t FS_TYPE_HBKPVFS = 20;
inline constexpr int32_t FS_TYPE_DEDUP = 22;

// FS_PATH_FILTER access flags.
inline constexpr int32_t FS_PATH_RW = 0x1;
inline constexpr int32_t FS_PATH_RO = 0x2;

// One row of the volume table.
struct VOLUME_TAB {
    char device[128];      // field 1, truncated
    char mountPoint[128];  // field 2, truncated
    int32_t status;        // VOLUME_STATUS_*
    int32_t task;          // VOLUME_TASK_*
    int32_t container;     // VOLUME_CNR_*
    int32_t location;      // VOLUME_LOC_*, one bit
    VOLUME_TAB *next;
};

// Answers of a VOLUME_TAB_FILTER callback.
inline constexpr int VOLUME_TAB_KEEP = 0;
inline constexpr int VOLUME_TAB_DROP = 1;
inline constexpr int VOLUME_TAB_KEEP_STOP = 2;
inline constexpr int VOLUME_TAB_ABORT = 3;

struct VOLUME_TAB_FILTER {
    int (*callback)(const VOLUME_TAB *row, void *arg);  // VOLUME_TAB_KEEP ... VOLUME_TAB_ABORT
    void *arg;
};

struct VOLUME_PATH {
    int32_t number;
    int32_t pathType;  // VOLUME_PATH_*
};

struct VOLUME_ROOT {
    char rootPath[128];
    int32_t pathType;  // VOLUME_PATH_*
};

// One mounted file system.
struct FS_INFO {
    char path[256];      // the mount point as the caller asked for it
    char device[256];    // the mounted device or source
    uint64_t available;  // bytes available to unprivileged users
    uint64_t total;      // bytes
    int32_t access;      // FS_ACCESS_*
    int32_t type;        // FS_TYPE_*
    uint64_t freeInodes;
    uint64_t totalInodes;
};

// One usable volume.
struct VOLUME_INFO {
    int32_t number;
    int32_t pathType;
    int32_t container;
    int32_t fsType;  // FS_INFO type, -1 when not mounted
    char device[32];
    int32_t mounted;
    char mountPoint[32];
    uint64_t available;
    uint64_t total;
    int32_t writable;  // mounted, not crashed and not read-only
    VOLUME_INFO *next;
};

struct FS_PATH_FILTER {
    const char *prefix;  // null for any
    int32_t access;      // 0 any, else FS_PATH_RW and/or FS_PATH_RO
};

// Volume table. filter is required. 0 with the accepted rows at *list (in
// reverse file order; nothing stored when the table is absent), -1 on failure
// or when the filter aborts.
[[nodiscard]] int KESTVolumeTableEnum(VOLUME_TAB **list, const VOLUME_TAB_FILTER *filter);
// The same over lines already read (each may end with its newline).
[[nodiscard]] int KESTVolumeTableEnumLines(const SzList *lines, VOLUME_TAB **list,
                                           const VOLUME_TAB_FILTER *filter);
// Parses one line into row (next is cleared). 0, or -1 for a malformed line
// (logged; an unknown location also records ERR_VOLUME_TABLE_FAILED).
[[nodiscard]] int KESTVolumeTabRowParse(const char *line, VOLUME_TAB *row);
void KESTVolumeTabFree(VOLUME_TAB *list);

// Appends the VOLUME_INFO records of rows (in reverse row order) to *list.
// 0 or -1 (nothing appended then).
[[nodiscard]] int KESTVolumeInfoListFromTab(VOLUME_INFO **list, const VOLUME_TAB *rows,
                                            int onlyFirst, int options);
// Internal and expansion-unit volumes, sorted by number; null when none or on failure.
[[nodiscard]] VOLUME_INFO *KESTVolumeMountVolInfoEnum(int onlyFirst, int options);
// locations: VOLUME_LOC_* bits, 0 for internal. Returns what it could build.
[[nodiscard]] VOLUME_INFO *KESTVolumeMountVolAllEnum(int onlyFirst, int locations, int options);
void KESTVolumeInfoFree(VOLUME_INFO *list);

// 1 and *out for a supported volume path, 0 for another path, -1 on bad arguments.
[[nodiscard]] int KESTVolumePathParse(const char *path, VOLUME_PATH *out);
// 0 and *out, -1 when path is under no volume or arguments are missing.
[[nodiscard]] int KESTVolumeRootParse(const char *path, VOLUME_ROOT *out);
// The volume's attribute number (kVolumeAttrName of its root). 0 or -1.
[[nodiscard]] int KESTVolumeAttributeGet(const char *path, int *number);
// 1 when the volume of mountPoint holds cluster file-system bricks, 0 when not, negative on
// failure.
[[nodiscard]] int KESTVolumeIsUsedByGlusterfs(const char *mountPoint);
// Role bits 1..15 of this node in the cluster file system, 0 for none, -1 on failure.
[[nodiscard]] int GlusterNodeRole();
// QLIBCFileGetKeyValue of the cluster file-system package configuration; 0 without it.
[[nodiscard]] int GlusterConfGet(const char *key, char *buffer, int size);

// Measures the mount points of list. Returns the number found, -1 on failure.
// (*out)[i] belongs to item i and is null when it is not mounted; free each
// record with FSInfoFree and the array with free().
[[nodiscard]] int FSInfoGetAll(const SzList *mountPoints, FS_INFO ***out);
// 1 and *out, 0 and null when mountPoint is not a mount point, -1 on failure.
[[nodiscard]] int FSInfoGet(const char *mountPoint, FS_INFO **out);
void FSInfoFree(FS_INFO *info);
// Type code of a mount table type name and a statfs magic number.
[[nodiscard]] int32_t FSInfoTypeCode(const char *typeName, uint64_t magic);
// FS_ACCESS_RO for mount options beginning with "ro" or containing "corrupt", else FS_ACCESS_RW.
[[nodiscard]] int32_t FSInfoAccess(const char *options);

// Available bytes of the file system holding path, 0 on failure.
[[nodiscard]] uint64_t KESTFSGetFSAvailSize(const char *path);
// Pushes the mount points that pass filter (null for all) onto *list. 0 or -1.
[[nodiscard]] int KESTFSPathEnum(const FS_PATH_FILTER *filter, SzList **list);
// 1 when a mount entry with directory dir and options passes filter (null for all).
[[nodiscard]] int KESTFSPathFilterMatch(const FS_PATH_FILTER *filter, const char *dir,
                                        const char *options);

// Creates path and its missing parents. mode (mode_t)-1 means 0777 under the
// process's mask, any other mode is applied exactly; owner and group both -1
// leave ownership alone. *failedAt (when given) points into path: at the end
// of the failed component, or at the end of path on success. 0 or -1.
[[nodiscard]] int KESTFSMkdirP(const char *path, const char **failedAt, int replace, uid_t owner,
                               gid_t group, mode_t mode);
