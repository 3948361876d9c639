// The volume and mount table parsers, case by case.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/list/list.h"
#include "lib/volume/volume.h"

namespace {

struct RowCase {
    const char *line;
    int result;
    const char *device = nullptr;
    const char *mountPoint = nullptr;
    int32_t status = 0, task = 0, location = 0, container = 0;
};

TEST(VolumeTabRowParseTest, Rows) {
    const std::string longDevice = "/dev/" + std::string(200, 'd');
    const std::string longLine = longDevice + " /volume9 normal none loc-internal cnr-internal\n";
    const RowCase cases[] = {
        {"/dev/md2 /volume1 normal none loc-internal cnr-internal\n", 0, "/dev/md2", "/volume1",
         VOLUME_STATUS_NORMAL, VOLUME_TASK_NONE, VOLUME_LOC_INTERNAL, VOLUME_CNR_INTERNAL},
        {"/dev/sdq1\t/volumeUSB1/usbshare1  crashed building loc-usb cnr-cross", 0, "/dev/sdq1",
         "/volumeUSB1/usbshare1", VOLUME_STATUS_CRASHED, VOLUME_TASK_BUILDING, VOLUME_LOC_USB,
         VOLUME_CNR_CROSS},
        {"/dev/vg1/lv /volume2 degraded expanding loc-eunit cnr-eunit\n", 0, "/dev/vg1/lv",
         "/volume2", VOLUME_STATUS_NORMAL, VOLUME_TASK_NONE, VOLUME_LOC_EUNIT, VOLUME_CNR_EUNIT},
        {"/dev/sds1 /volumeSATA1/satashare normal none loc-esata cnr-something\n", 0, "/dev/sds1",
         "/volumeSATA1/satashare", VOLUME_STATUS_NORMAL, VOLUME_TASK_NONE, VOLUME_LOC_ESATA,
         VOLUME_CNR_OTHER},
        // Field words compare exactly.
        {"/dev/md3 /volume3 Crashed Building loc-internal CNR-CROSS\n", 0, "/dev/md3", "/volume3",
         VOLUME_STATUS_NORMAL, VOLUME_TASK_NONE, VOLUME_LOC_INTERNAL, VOLUME_CNR_OTHER},
        {longLine.c_str(), 0, nullptr, "/volume9", VOLUME_STATUS_NORMAL, VOLUME_TASK_NONE,
         VOLUME_LOC_INTERNAL, VOLUME_CNR_INTERNAL},
        {"/dev/md2 /volume1 normal none loc-internal\n", -1},
        {"/dev/md2 /volume1 normal none loc-internal cnr-internal extra\n", -1},
        {"\n", -1},
        {"", -1},
    };
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.line);
        VOLUME_TAB row;
        memset(&row, 0x5A, sizeof(row));
        ASSERT_EQ(KESTVolumeTabRowParse(c.line, &row), c.result);
        if (c.result != 0) {
            continue;
        }
        if (c.device != nullptr) {
            EXPECT_STREQ(row.device, c.device);
        } else {
            EXPECT_EQ(std::string(row.device), longDevice.substr(0, sizeof(row.device) - 1));
        }
        EXPECT_STREQ(row.mountPoint, c.mountPoint);
        EXPECT_EQ(row.status, c.status);
        EXPECT_EQ(row.task, c.task);
        EXPECT_EQ(row.location, c.location);
        EXPECT_EQ(row.container, c.container);
        EXPECT_EQ(row.next, nullptr);
    }
}

TEST(VolumeTabRowParseTest, UnknownLocationRecordsTableFailure) {
    QLIBCErrSet(ERR_NONE, "", 0);
    VOLUME_TAB row;
    EXPECT_EQ(KESTVolumeTabRowParse("/dev/md2 /volume1 normal none loc-cloud cnr-internal\n", &row),
              -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_VOLUME_TABLE_FAILED);

    QLIBCErrSet(ERR_NONE, "", 0);
    EXPECT_EQ(KESTVolumeTabRowParse("/dev/md2 /volume1 normal none\n", &row), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_NONE) << "a short row is skipped without a code";
}

// A filter that answers per mount point from a script and counts its calls.
struct ScriptedFilter {
    std::vector<std::pair<std::string, int>> answers;
    int calls = 0;
    static int Answer(const VOLUME_TAB *row, void *arg) {
        auto *self = static_cast<ScriptedFilter *>(arg);
        ++self->calls;
        for (const auto &[mountPoint, answer] : self->answers) {
            if (mountPoint == row->mountPoint) {
                return answer;
            }
        }
        return VOLUME_TAB_KEEP;
    }
};

std::vector<std::string> MountPoints(const VOLUME_TAB *rows) {
    std::vector<std::string> out;
    for (; rows != nullptr; rows = rows->next) {
        out.emplace_back(rows->mountPoint);
    }
    return out;
}

class VolumeTableLinesTest : public ::testing::Test {
protected:
    void SetUp() override {
        lines_ = QLIBCSzListAlloc(0);
        ASSERT_NE(lines_, nullptr);
        for (const char *line : {
                 "/dev/md2 /volume1 normal none loc-internal cnr-internal\n",
                 "/dev/md3 /volume2 normal none loc-internal cnr-internal\n",
                 "garbage line\n",
                 "/dev/md4 /volume3 normal none loc-somewhere cnr-internal\n",
                 "/dev/md5 /volume4 normal none loc-eunit cnr-eunit\n",
                 "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-cross\n",
             }) {
            ASSERT_GE(QLIBCSzListPush(&lines_, line), 0);
        }
    }
    void TearDown() override { QLIBCSzListFree(lines_); }
    SzList *lines_ = nullptr;
};

TEST_F(VolumeTableLinesTest, FilterAnswersShapeTheResult) {
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, int>> answers;
        int result;
        std::vector<std::string> rows;
        int calls;
    };
    const Case cases[] = {
        {"keep all: reverse file order, bad rows skipped",
         {},
         0,
         {"/volumeUSB1/usbshare1", "/volume4", "/volume2", "/volume1"},
         4},
        {"drop",
         {{"/volume2", VOLUME_TAB_DROP}, {"/volumeUSB1/usbshare1", VOLUME_TAB_DROP}},
         0,
         {"/volume4", "/volume1"},
         4},
        {"keep and stop", {{"/volume2", VOLUME_TAB_KEEP_STOP}}, 0, {"/volume2", "/volume1"}, 2},
        {"abort", {{"/volume4", VOLUME_TAB_ABORT}}, -1, {"untouched"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFilter script{c.answers};
        VOLUME_TAB_FILTER filter = {ScriptedFilter::Answer, &script};
        VOLUME_TAB sentinel = {};
        strcpy(sentinel.mountPoint, "untouched");
        VOLUME_TAB *rows = &sentinel;
        ASSERT_EQ(KESTVolumeTableEnumLines(lines_, &rows, &filter), c.result);
        EXPECT_EQ(MountPoints(rows), c.rows);
        EXPECT_EQ(script.calls, c.calls);
        if (rows != &sentinel) {
            KESTVolumeTabFree(rows);
        }
    }
}

TEST_F(VolumeTableLinesTest, MissingArgumentsAreRejected) {
    VOLUME_TAB *rows = nullptr;
    VOLUME_TAB_FILTER noCallback = {nullptr, nullptr};
    QLIBCErrSet(ERR_NONE, "", 0);
    EXPECT_EQ(KESTVolumeTableEnumLines(lines_, nullptr, &noCallback), -1);
    EXPECT_EQ(KESTVolumeTableEnumLines(lines_, &rows, &noCallback), -1);
    EXPECT_EQ(KESTVolumeTableEnum(nullptr, &noCallback), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(rows, nullptr);
}

struct PathCase {
    const char *path;
    int result;
    int32_t number = 0;
    int32_t type = 0;
};

TEST(VolumePathParseTest, Paths) {
    const PathCase cases[] = {
        {"/volume1/share", 1, 1, VOLUME_PATH_VOLUME},
        {"/volume12", 1, 12, VOLUME_PATH_VOLUME},
        {"/volume", 1, 0, VOLUME_PATH_VOLUME},
        {"/volume/x", 1, 0, VOLUME_PATH_VOLUME},
        {"/volumes", 0},
        {"/volume1a/share", 0},
        {"/volumeX2", 1, 2, VOLUME_PATH_X},
        {"/volumeX2/share", 1, 2, VOLUME_PATH_X},
        {"/volumeXa", 0},
        {"/volumeUSB3/usbshare1", 1, 3, VOLUME_PATH_USB},
        {"/volumeUSB", 1, 0, VOLUME_PATH_USB},
        {"/volumeUSBx", 1, 0, VOLUME_PATH_USB},
        {"/volumeSATA1/satashare", 1, 1, VOLUME_PATH_SATA},
        {"/volumeGluster5/brick", 1, 5, VOLUME_PATH_GLUSTER},
        {"/volume99999999999", 1, INT32_MAX, VOLUME_PATH_VOLUME},
        {"/data/volume1", 0},
        {"", 0},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.path);
        VOLUME_PATH out = {-7, -7};
        ASSERT_EQ(KESTVolumePathParse(c.path, &out), c.result);
        if (c.result == 1) {
            EXPECT_EQ(out.number, c.number);
            EXPECT_EQ(out.pathType, c.type);
        }
    }
    VOLUME_PATH out;
    QLIBCErrSet(ERR_NONE, "", 0);
    EXPECT_EQ(KESTVolumePathParse(nullptr, &out), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    EXPECT_EQ(KESTVolumePathParse("/volume1", nullptr), -1);
}

struct RootCase {
    const char *path;
    int result;
    const char *root = nullptr;
    int32_t type = 0;
};

TEST(VolumeRootParseTest, Roots) {
    const std::string longShare = "/volumeUSB2/usbshare" + std::string(150, 'q') + "/dir";
    const RootCase cases[] = {
        {"/volume1/share/dir", 0, "/volume1", VOLUME_PATH_VOLUME},
        {"/volume1", 0, "/volume1", VOLUME_PATH_VOLUME},
        {"/volume2.snap_3/x", 0, "/volume2.snap_3", VOLUME_PATH_VOLUME},
        {"/volumeGluster4/a", 0, "/volumeGluster4", VOLUME_PATH_GLUSTER},
        {"/volumeX1/a/b", 0, "/volumeX1", VOLUME_PATH_X},
        {"/volumeUSB2/usbshare1-3/dir", 0, "/volumeUSB2/usbshare1-3", VOLUME_PATH_USB},
        {"/volumeUSB2/usbshare1/dir", 0, "/volumeUSB2/usbshare1", VOLUME_PATH_USB},
        {"/volumeUSB2/usbshare", 0, "/volumeUSB2/usbshare", VOLUME_PATH_USB},
        {"/volumeUSB2/other/dir", -1},
        {"/volumeUSB2", -1},
        {"/volumeSATA1/satashare2-1/x", 0, "/volumeSATA1/satashare2-1", VOLUME_PATH_SATA},
        {"/volumeSATA1/satashare/x", 0, "/volumeSATA1/satashare", VOLUME_PATH_SATA},
        {"/volumeSATA1/satasharex/y", -1},
        {"/volumeSATA/satashare1-2/x", 0, "/volumeSATA/satashare1-2", VOLUME_PATH_SATA},
        {"/volumeSATA/satashareABC", 0, "/volumeSATA/satashare", VOLUME_PATH_SATA},
        {"/volumeSATA/other", -1},
        {"/home/x", -1},
        {"/volumes", -1},
        // A root that does not fit its field is refused rather than cut.
        {longShare.c_str(), -1},
    };
    for (const RootCase &c : cases) {
        SCOPED_TRACE(c.path);
        VOLUME_ROOT out = {};
        ASSERT_EQ(KESTVolumeRootParse(c.path, &out), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(out.rootPath, c.root);
            EXPECT_EQ(out.pathType, c.type);
        }
    }
    VOLUME_ROOT out;
    QLIBCErrSet(ERR_NONE, "", 0);
    EXPECT_EQ(KESTVolumeRootParse(nullptr, &out), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

TEST(FSInfoAccessTest, MountOptions) {
    const std::pair<const char *, int32_t> cases[] = {
        {"rw,relatime", FS_ACCESS_RW},
        {"ro,relatime", FS_ACCESS_RO},
        {"ro", FS_ACCESS_RO},
        {"rw,errors=remount-ro", FS_ACCESS_RW},
        {"rw,relatime,corrupt", FS_ACCESS_RO},
        {"rootcontext=system_u", FS_ACCESS_RO},
        {"", FS_ACCESS_RW},
    };
    for (const auto &[options, access] : cases) {
        EXPECT_EQ(FSInfoAccess(options), access) << options;
    }
}

TEST(FSInfoTypeCodeTest, NamesBeforeMagicNumbers) {
    const struct {
        const char *name;
        uint64_t magic;
        int32_t code;
    } cases[] = {
        {"ext4", 0xEF53, FS_TYPE_EXT4},
        {"ext3", 0xEF53, FS_TYPE_EXT3},
        {"ext2", 0xEF53, FS_TYPE_EXT3},
        {"tmpfs", 0x01021994, FS_TYPE_EXT3},
        {"vfat", 0x4D44, FS_TYPE_FAT},
        {"btrfs", 0x9123683E, FS_TYPE_BTRFS},
        {"fuseblk.ntfs", 0x65735546, FS_TYPE_NTFS},
        {"fuse.ntfs", 0x65735546, FS_TYPE_NTFS},
        {"ntfs3", 0x5346544E, FS_TYPE_NTFS},
        {"cifs", 0xFF534D42, FS_TYPE_CIFS},
        {"smb3", 0xFE534D42, FS_TYPE_CIFS},
        {"hfsplus", 0x482B, FS_TYPE_HFSPLUS},
        {"iso9660", 0x9660, FS_TYPE_ISO9660},
        {"udf", 0x15013346, FS_TYPE_UDF},
        {"fuse.glusterfs", 0x65735546, FS_TYPE_GLUSTERFS},
        {"ubifs", 0x24051905, FS_TYPE_UBIFS},
        {"fuse.gvfsd-fuse", 0x65735546, FS_TYPE_GVFS},
        {"aufs", 0x61756673, FS_TYPE_AUFS},
        {"nfs4", 0x6969, FS_TYPE_NFS},
        {"exfat", 0x2011BAB0, FS_TYPE_EXFAT},
        {"fuse.kesthbkpvfs", 0x65735546, FS_TYPE_HBKPVFS},
        {"fuse.kestdedup-fused", 0x65735546, FS_TYPE_DEDUP},
        {"proc", 0x9FA0, FS_TYPE_UNKNOWN},
        {"xfs", 0x58465342, FS_TYPE_UNKNOWN},
        {"fuse.sshfs", 0x65735546, FS_TYPE_UNKNOWN},
        {"EXT4", 0x58465342, FS_TYPE_UNKNOWN},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FSInfoTypeCode(c.name, c.magic), c.code) << c.name;
    }
}

TEST(KESTFSPathFilterMatchTest, PrefixAndAccess) {
    const FS_PATH_FILTER volumesRw = {"/volume", FS_PATH_RW};
    const FS_PATH_FILTER anyRo = {nullptr, FS_PATH_RO};
    const FS_PATH_FILTER anyEither = {nullptr, FS_PATH_RW | FS_PATH_RO};
    const FS_PATH_FILTER prefixOnly = {"/volume", 0};
    const struct {
        const FS_PATH_FILTER *filter;
        const char *dir;
        const char *options;
        int match;
    } cases[] = {
        {nullptr, "/proc", "rw", 1},
        {&volumesRw, "/volume1", "rw,relatime", 1},
        {&volumesRw, "/volume1", "ro,relatime", 0},
        {&volumesRw, "/volumeUSB1/usbshare1", "rw", 1},
        {&volumesRw, "/mnt/volume1", "rw", 0},
        {&volumesRw, "/volume1", "defaults", 0},
        {&anyRo, "/mnt", "ro,nosuid", 1},
        {&anyRo, "/mnt", "rw,nosuid", 0},
        {&anyEither, "/mnt", "rw", 1},
        {&anyEither, "/mnt", "ro", 1},
        {&prefixOnly, "/volume2", "ro", 1},
        {&prefixOnly, "/tmp", "rw", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(KESTFSPathFilterMatch(c.filter, c.dir, c.options), c.match)
            << c.dir << " " << c.options;
    }
}

}  // namespace
