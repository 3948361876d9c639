// Volume and file-system enumeration over real mounts, in a sandboxed appliance.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "appliance_sandbox.h"
#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/volume/volume.h"

namespace {

void SetAttr(const Sandbox &box, const std::string &path, const std::string &value) {
    std::string full = box.root + path;
    if (setxattr(full.c_str(), kVolumeAttrName, value.data(), value.size(), 0) != 0) {
        ADD_FAILURE() << "setxattr " << full << ": " << strerror(errno);
    }
}

std::vector<std::string> MountPointsOf(const VOLUME_INFO *list) {
    std::vector<std::string> out;
    for (; list != nullptr; list = list->next) {
        out.emplace_back(list->mountPoint);
    }
    return out;
}

const VOLUME_INFO *Find(const VOLUME_INFO *list, const char *mountPoint) {
    for (; list != nullptr; list = list->next) {
        if (strcmp(list->mountPoint, mountPoint) == 0) {
            return list;
        }
    }
    return nullptr;
}

struct InfoListHolder {
    VOLUME_INFO *list;
    ~InfoListHolder() { KESTVolumeInfoFree(list); }
};

TEST(FSInfoGetTest, MeasuresMountPointsOnly) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &box) {
            box.MountTmpfs("/mnt/rw", "size=4m");
            box.MountTmpfs("/mnt/ro", "ro,size=2m");
            box.MakeDir("/mnt/rw/sub");
            box.AttachImage("mkfs.ext4 -q -F", 8, "/dev/sdz1");
            box.AttachImage("mkfs.ext2 -q -F", 8, "/dev/sdz2");
            box.MakeDir("/mnt/ext4");
            box.MakeDir("/mnt/ext2");
        },
        [] {
            ASSERT_EQ(mount("/dev/sdz1", "/mnt/ext4", "ext4", 0, nullptr), 0);
            ASSERT_EQ(mount("/dev/sdz2", "/mnt/ext2", "ext2", MS_RDONLY, nullptr), 0);
            const struct {
                const char *path;
                int result;
                const char *device;
                int32_t access;
                int32_t type;
            } cases[] = {
                {"/mnt/rw", 1, "tmpfs", FS_ACCESS_RW, FS_TYPE_EXT3},
                {"/mnt/ro", 1, "tmpfs", FS_ACCESS_RO, FS_TYPE_EXT3},
                {"/mnt/ext4", 1, "/dev/sdz1", FS_ACCESS_RW, FS_TYPE_EXT4},
                {"/mnt/ext2", 1, "/dev/sdz2", FS_ACCESS_RO, FS_TYPE_EXT3},
                {"/mnt/rw/sub", 0, nullptr, 0, 0},
                {"/mnt/absent", 0, nullptr, 0, 0},
                {"/proc", 0, nullptr, 0, 0},  // a type outside the table
            };
            for (const auto &c : cases) {
                SCOPED_TRACE(c.path);
                FS_INFO *info = reinterpret_cast<FS_INFO *>(0x1);
                ASSERT_EQ(FSInfoGet(c.path, &info), c.result);
                if (c.result == 0) {
                    EXPECT_EQ(info, nullptr);
                    continue;
                }
                ASSERT_NE(info, nullptr);
                EXPECT_STREQ(info->path, c.path);
                EXPECT_STREQ(info->device, c.device);
                EXPECT_EQ(info->access, c.access);
                EXPECT_EQ(info->type, c.type);
                struct statfs fs;
                ASSERT_EQ(statfs(c.path, &fs), 0);
                EXPECT_EQ(info->total, uint64_t(fs.f_bsize) * fs.f_blocks);
                EXPECT_EQ(info->available, uint64_t(fs.f_bsize) * fs.f_bavail);
                EXPECT_EQ(info->totalInodes, uint64_t(fs.f_files));
                EXPECT_GT(info->totalInodes, 0u);
                EXPECT_EQ(KESTFSGetFSAvailSize(c.path), info->available);
                FSInfoFree(info);
            }
            EXPECT_EQ(FSInfoGet(nullptr, nullptr), -1);
            EXPECT_EQ(KESTFSGetFSAvailSize(nullptr), 0u);
            EXPECT_EQ(KESTFSGetFSAvailSize("/mnt/absent"), 0u);
            umount("/mnt/ext4");
            umount("/mnt/ext2");
        });
}

TEST(FSInfoGetAllTest, SlotsFollowTheListAndStackedMountsFillRepeats) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &box) {
            box.MountTmpfs("/mnt/a", "size=1m");
            box.MountTmpfs("/mnt/a", "size=2m");
            box.MountTmpfs("/mnt/b", "ro");
        },
        [] {
            SzList *list = QLIBCSzListAlloc(0);
            ASSERT_NE(list, nullptr);
            for (const char *path : {"/mnt/a", "/mnt/none", "/mnt/b", "/mnt/a"}) {
                ASSERT_GE(QLIBCSzListPush(&list, path), 0);
            }
            FS_INFO **array = nullptr;
            EXPECT_EQ(FSInfoGetAll(list, &array), 3);
            ASSERT_NE(array, nullptr);
            EXPECT_NE(array[0], nullptr);
            EXPECT_EQ(array[1], nullptr);
            ASSERT_NE(array[2], nullptr);
            EXPECT_EQ(array[2]->access, FS_ACCESS_RO);
            EXPECT_NE(array[3], nullptr);
            for (int i = 0; i < 4; ++i) {
                FSInfoFree(array[i]);
            }
            free(array);

            array = reinterpret_cast<FS_INFO **>(0x1);
            EXPECT_EQ(FSInfoGetAll(nullptr, &array), -1);
            EXPECT_EQ(array, nullptr);
            QLIBCSzListFree(list);
        });
}

TEST(KESTFSPathEnumTest, FilterByPrefixAndAccess) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &box) {
            box.MountTmpfs("/volume1");
            box.MountTmpfs("/volume2", "ro");
            box.MountTmpfs("/volumeUSB1/usbshare1");
        },
        [] {
            const FS_PATH_FILTER rw = {"/volume", FS_PATH_RW};
            const FS_PATH_FILTER ro = {"/volume", FS_PATH_RO};
            const struct {
                const FS_PATH_FILTER *filter;
                std::vector<std::string> in, out;
            } cases[] = {
                {&rw, {"/volume1", "/volumeUSB1/usbshare1"}, {"/volume2", "/", "/tmp"}},
                {&ro, {"/volume2"}, {"/volume1", "/volumeUSB1/usbshare1", "/"}},
                {nullptr, {"/", "/proc", "/volume1", "/volume2"}, {}},
            };
            for (const auto &c : cases) {
                SzList *list = QLIBCSzListAlloc(0);
                ASSERT_NE(list, nullptr);
                ASSERT_EQ(KESTFSPathEnum(c.filter, &list), 0);
                for (const std::string &path : c.in) {
                    EXPECT_GE(QLIBCSzListFind(list, path.c_str()), 0) << path;
                }
                for (const std::string &path : c.out) {
                    EXPECT_LT(QLIBCSzListFind(list, path.c_str()), 0) << path;
                }
                QLIBCSzListFree(list);
            }
            SzList *none = nullptr;
            EXPECT_EQ(KESTFSPathEnum(nullptr, &none), -1);
            EXPECT_EQ(KESTFSPathEnum(nullptr, nullptr), -1);
        });
}

TEST(KESTVolumeAttributeGetTest, AttributeOrMountState) {
    EXPECT_EQ(
        RunInSandbox(
            [](Sandbox &box) {
                box.MountTmpfs("/volume1");
                SetAttr(box, "/volume1", std::string("3\0", 2));
                box.MountTmpfs("/volume2");
                SetAttr(box, "/volume2", "17\n");
                box.MountTmpfs("/volume3");
                SetAttr(box, "/volume3", "42");  // no terminator: its last byte is cut
                box.MountTmpfs("/volume4");
                SetAttr(box, "/volume4", std::string("abc\0", 4));
                box.MountTmpfs("/volume5");
                box.MakeDir("/volume5/share/dir");
                box.MakeDir("/volume6");
            },
            [] {
                const struct {
                    const char *path;
                    int result;
                    int number;
                } cases[] = {
                    {"/volume1", 0, 3}, {"/volume1/share/x", 0, 3}, {"/volume2/a", 0, 17},
                    {"/volume3", 0, 4}, {"/volume4", -1, -7},       {"/volume5/share/dir", 0, 1},
                    {"/volume6", 0, 0}, {"/volume7/none", 0, 0},    {"/home/x", -1, -7},
                };
                for (const auto &c : cases) {
                    int number = -7;
                    EXPECT_EQ(KESTVolumeAttributeGet(c.path, &number), c.result) << c.path;
                    EXPECT_EQ(number, c.number) << c.path;
                }
                int number = 0;
                QLIBCErrSet(ERR_NONE, "", 0);
                EXPECT_EQ(KESTVolumeAttributeGet(nullptr, &number), -1);
                EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
            }),
        0);
}

constexpr const char *kTable =
    "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
    "/dev/md1 /volume1 normal none loc-internal cnr-cross\n"
    "/dev/md3 /volume3 crashed none loc-internal cnr-internal\n"
    "not a row\n"
    "/dev/md4 /volume4 normal building loc-eunit cnr-eunit\n"
    "/dev/md5 /volume5 normal none loc-internal cnr-internal\n"
    "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-cross\n"
    "/dev/sds1 /volumeSATA1/satashare normal none loc-esata cnr-other\n"
    "/dev/sdr1 /volumeUSB2/usbshare1 normal none loc-usb cnr-cross\n";

void ApplianceVolumes(Sandbox &box) {
    box.WriteFile(kVolumeTabPath, kTable);
    box.MountTmpfs("/volume1", "size=8m");
    box.MountTmpfs("/volume2", "ro,size=4m");
    box.MountTmpfs("/volume3", "size=4m");
    box.MakeDir("/volume4");
    box.MountTmpfs("/volume5");
    SetAttr(box, "/volume5", std::string("2\0", 2));
    box.MountTmpfs("/volumeUSB1/usbshare1");
    box.MakeDir("/volumeSATA1/satashare");
    box.MountTmpfs("/volumeUSB2/usbshare1");
}

TEST(KESTVolumeMountVolInfoEnumTest, InternalVolumesSortedWithTheirState) {
    EXPECT_EQ(
        RunInSandbox(
            ApplianceVolumes,
            [] {
                InfoListHolder all{KESTVolumeMountVolInfoEnum(0, 0)};
                EXPECT_EQ(QLIBCErrGet(), ERR_NONE);
                EXPECT_EQ(
                    MountPointsOf(all.list),
                    (std::vector<std::string>{"/volume1", "/volume2", "/volume3", "/volume4"}));
                const VOLUME_INFO *v1 = Find(all.list, "/volume1");
                ASSERT_NE(v1, nullptr);
                EXPECT_EQ(v1->number, 1);
                EXPECT_EQ(v1->pathType, VOLUME_PATH_VOLUME);
                EXPECT_EQ(v1->container, VOLUME_CNR_CROSS);
                EXPECT_STREQ(v1->device, "/dev/md1");
                EXPECT_EQ(v1->mounted, 1);
                EXPECT_EQ(v1->fsType, FS_TYPE_EXT3);
                EXPECT_EQ(v1->total, 8u << 20);
                EXPECT_EQ(v1->writable, 1);
                const VOLUME_INFO *v2 = Find(all.list, "/volume2");
                ASSERT_NE(v2, nullptr);
                EXPECT_EQ(v2->mounted, 1);
                EXPECT_EQ(v2->writable, 0) << "read-only";
                const VOLUME_INFO *v3 = Find(all.list, "/volume3");
                ASSERT_NE(v3, nullptr);
                EXPECT_EQ(v3->writable, 0) << "crashed";
                const VOLUME_INFO *v4 = Find(all.list, "/volume4");
                ASSERT_NE(v4, nullptr);
                EXPECT_EQ(v4->mounted, 0);
                EXPECT_EQ(v4->fsType, -1);
                EXPECT_EQ(v4->total, 0u);
                EXPECT_EQ(v4->writable, 0);
                EXPECT_EQ(v4->container, VOLUME_CNR_EUNIT);

                InfoListHolder withHidden{KESTVolumeMountVolInfoEnum(0, VOLUME_OPT_WITH_ATTR2)};
                EXPECT_EQ(MountPointsOf(withHidden.list),
                          (std::vector<std::string>{"/volume1", "/volume2", "/volume3", "/volume4",
                                                    "/volume5"}));

                InfoListHolder first{KESTVolumeMountVolInfoEnum(1, 0)};
                ASSERT_NE(first.list, nullptr);
                EXPECT_EQ(first.list->next, nullptr);
            }),
        0);
}

TEST(KESTVolumeMountVolAllEnumTest, LocationsSelectAndAppend) {
    EXPECT_SANDBOX_PASSES(ApplianceVolumes, [] {
        using Names = std::vector<std::string>;
        const Names internal = {"/volume1", "/volume2", "/volume3", "/volume4"};
        const struct {
            int locations;
            Names expected;
        } cases[] = {
            {0, internal},
            {VOLUME_LOC_INTERNAL, internal},
            {VOLUME_LOC_USB, {"/volumeUSB1/usbshare1", "/volumeUSB2/usbshare1"}},
            {VOLUME_LOC_ESATA, {"/volumeSATA1/satashare"}},
            {VOLUME_LOC_INTERNAL | VOLUME_LOC_USB | VOLUME_LOC_ESATA,
             {"/volume1", "/volume2", "/volume3", "/volume4", "/volumeUSB1/usbshare1",
              "/volumeSATA1/satashare", "/volumeUSB2/usbshare1"}},
        };
        for (const auto &c : cases) {
            InfoListHolder list{KESTVolumeMountVolAllEnum(0, c.locations, 0)};
            EXPECT_EQ(MountPointsOf(list.list), c.expected) << c.locations;
        }
        InfoListHolder sata{KESTVolumeMountVolAllEnum(0, VOLUME_LOC_ESATA, 0)};
        ASSERT_NE(sata.list, nullptr);
        EXPECT_EQ(sata.list->number, 1);
        EXPECT_EQ(sata.list->pathType, VOLUME_PATH_SATA);
        EXPECT_EQ(sata.list->mounted, 0);
        InfoListHolder usb{KESTVolumeMountVolAllEnum(0, VOLUME_LOC_USB, 0)};
        ASSERT_NE(usb.list, nullptr);
        EXPECT_EQ(usb.list->pathType, VOLUME_PATH_USB);
        EXPECT_EQ(usb.list->writable, 1);
    });
}

TEST(KESTVolumeTableEnumTest, AbsentTableAndBadRows) {
    EXPECT_SANDBOX_PASSES([](Sandbox &) {},
                          [] {
                              VOLUME_TAB sentinel = {};
                              VOLUME_TAB *rows = &sentinel;
                              VOLUME_TAB_FILTER keep = {
                                  [](const VOLUME_TAB *, void *) { return VOLUME_TAB_KEEP; },
                                  nullptr};
                              EXPECT_EQ(KESTVolumeTableEnum(&rows, &keep), 0);
                              EXPECT_EQ(rows, &sentinel) << "absent table leaves the list";
                              QLIBCErrSet(ERR_OPEN_FAILED, "", 0);
                              EXPECT_EQ(KESTVolumeMountVolInfoEnum(0, 0), nullptr);
                              EXPECT_EQ(QLIBCErrGet(), ERR_NONE);
                          });
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &box) {
            box.WriteFile(kVolumeTabPath,
                          "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                          "/dev/md2 /volume2 normal none\n"
                          "/dev/md3 /volume3 normal none loc-moon cnr-internal\n");
        },
        [] {
            VOLUME_TAB *rows = nullptr;
            VOLUME_TAB_FILTER keep = {[](const VOLUME_TAB *, void *) { return VOLUME_TAB_KEEP; },
                                      nullptr};
            QLIBCErrSet(ERR_NONE, "", 0);
            ASSERT_EQ(KESTVolumeTableEnum(&rows, &keep), 0);
            ASSERT_NE(rows, nullptr);
            EXPECT_STREQ(rows->mountPoint, "/volume1");
            EXPECT_EQ(rows->next, nullptr);
            EXPECT_EQ(QLIBCErrGet(), ERR_VOLUME_TABLE_FAILED);
            KESTVolumeTabFree(rows);
        });
}

TEST(KESTVolumeMountVolAllEnumTest, UnparsableExternalRowKeepsInternalList) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &box) {
            box.WriteFile(kVolumeTabPath,
                          "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
                          "/dev/sdq1 /mnt/usb normal none loc-usb cnr-cross\n");
            box.MountTmpfs("/volume1");
        },
        [] {
            InfoListHolder list{
                KESTVolumeMountVolAllEnum(0, VOLUME_LOC_INTERNAL | VOLUME_LOC_USB, 0)};
            EXPECT_EQ(MountPointsOf(list.list), std::vector<std::string>{"/volume1"});
        });
}

void GlusterNode(Sandbox &box, const char *role) {
    ApplianceVolumes(box);
    box.WriteFile("/etc/kestinfo.conf", "join_orsa_cms=\"YES\"\n");
    box.WriteFile("/var/packages/Brickwarden/etc/kestgluster.conf",
                  std::string("gluster_id=\"g1\"\ntarget-role=\"") + role + "\"\n");
    box.MakeDir("/volume1/gv0@brick");
}

TEST(KESTVolumeIsUsedByGlusterfsTest, StorageNodeWithBricks) {
    EXPECT_SANDBOX_PASSES(
        [](Sandbox &box) { GlusterNode(box, "3"); },
        [] {
            EXPECT_EQ(GlusterNodeRole(), 3);
            EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volume1"), 1);
            EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volume1/x"), 1);
            EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volume2"), 0);
            EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volumeUSB1/usbshare1"), 0);
            EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volume9"), -1)
                << "the listing of an absent root fails";
            EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/home"), -1);
            EXPECT_EQ(KESTVolumeIsUsedByGlusterfs(nullptr), -1);

            InfoListHolder list{KESTVolumeMountVolInfoEnum(0, 0)};
            EXPECT_EQ(Find(list.list, "/volume1"), nullptr);
            EXPECT_NE(Find(list.list, "/volume2"), nullptr);
            InfoListHolder with{KESTVolumeMountVolInfoEnum(0, VOLUME_OPT_WITH_GLUSTER)};
            EXPECT_NE(Find(with.list, "/volume1"), nullptr);
        });
    // Not a storage node (role without bit 0x1, or out of range): bricks do not count.
    for (const char *role : {"2", "16", "x"}) {
        EXPECT_SANDBOX_PASSES([role](Sandbox &box) { GlusterNode(box, role); },
                              [role] {
                                  int expected = std::string(role) == "2" ? 2 : 0;
                                  EXPECT_EQ(GlusterNodeRole(), expected);
                                  EXPECT_EQ(KESTVolumeIsUsedByGlusterfs("/volume1"), 0);
                              })
            << role;
    }
}

}  // namespace
