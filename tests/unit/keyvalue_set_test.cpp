// The key-value writer on real files: the rewrite rules, owner and mode kept
// across the rename, and failures (directory, full and read-only volumes, a
// failed rename) that must leave the old file and no temporary file behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/keyvalue/keyvalue.h"
#include "test_files.h"

using testing_support::ReadFile;
using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Value(const std::string &path, const char *key) {
    char buffer[256] = {};
    int result = QLIBCFileGetKeyValue(path.c_str(), key, buffer, sizeof buffer, 0);
    return result > 0 ? buffer : "<" + std::to_string(result) + ">";
}

class SetKeyValueTest : public ScratchDirTest {
protected:
    SetKeyValueTest() : ScratchDirTest("kvset") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        path_ = dir_ + "/conf";
    }
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
            umount2(it->c_str(), MNT_DETACH);
        }
        ScratchDirTest::TearDown();
    }

    // A tmpfs of the given size at dir_/name.
    std::string MountVolume(const std::string &name, const char *size) {
        std::string mountPoint = dir_ + "/" + name;
        fs::create_directory(mountPoint);
        std::string options = std::string("size=") + size;
        if (mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            ADD_FAILURE() << "mount tmpfs: " << strerror(errno);
            return mountPoint;
        }
        mounts_.push_back(mountPoint);
        return mountPoint;
    }

    std::string path_;
    std::vector<std::string> mounts_;
};

struct RewriteCase {
    const char *name;
    bool exists;
    std::string before;
    const char *key;
    const char *value;
    const char *format;
    std::string after;
};

void PrintTo(const RewriteCase &c, std::ostream *out) {
    *out << c.name;
}

class SetKeyValueRewrite : public SetKeyValueTest,
                           public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(SetKeyValueRewrite, WritesTheExpectedFile) {
    const RewriteCase &c = GetParam();
    if (c.exists) {
        WriteFile(path_, c.before);
    }
    ASSERT_EQ(QLIBCFileSetKeyValue(path_.c_str(), c.key, c.value, c.format), 1);
    EXPECT_EQ(ReadFile(path_), c.after);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"conf"}) << "no temporary file stays";
    if (c.format == nullptr) {
        EXPECT_EQ(Value(path_, c.key), c.value);
    }
}

const char *const kQuoted = "%s=\"%s\"\n";

INSTANTIATE_TEST_SUITE_P(
    Rules, SetKeyValueRewrite,
    ::testing::Values(
        RewriteCase{"DuplicatesCollapse", true, "a=1\na=2\n", "a", "3", nullptr, "a=3\n"},
        RewriteCase{"KeyTextKept", true, "  a  = \"x y\"\n", "a", "z", nullptr, "  a  =z\n"},
        RewriteCase{"OtherLinesUntouched", true, "x=1\na=2\n y = 3 \na=4\n[s]\n\nplain\nz=5", "a",
                    "9", nullptr, "x=1\na=9\n y = 3 \n[s]\n\nplain\nz=5"},
        RewriteCase{"AppendAfterMissingNewline", true, "b=1", "a", "3", nullptr, "b=1\na=3\n"},
        RewriteCase{"AppendAfterNewline", true, "b=1\n", "a", "3", nullptr, "b=1\na=3\n"},
        RewriteCase{"AppendAfterBlankLine", true, "b=1\n\n", "a", "3", nullptr, "b=1\n\na=3\n"},
        RewriteCase{"EmptyFile", true, "", "a", "3", nullptr, "a=3\n"},
        RewriteCase{"MissingFile", false, "", "a", "3", nullptr, "a=3\n"},
        RewriteCase{"CommentsAreNotTheKey", true, "#a=1\n;a=1\n", "a", "3", nullptr,
                    "#a=1\n;a=1\na=3\n"},
        RewriteCase{"QuotedFormat", true, "a=1\n", "a", "x y", kQuoted, "a=\"x y\"\n"},
        RewriteCase{"QuotedFormatAppend", true, "b=1\n", "a", "x y", kQuoted, "b=1\na=\"x y\"\n"},
        RewriteCase{"KeyAloneGetsValue", true, "a\nb=2\n", "a", "3", nullptr, "a=3\nb=2\n"},
        RewriteCase{"KeyAloneAtEnd", true, "b=2\na", "a", "3", nullptr, "b=2\na=3\n"},
        RewriteCase{"QuotedKeyKept", true, "\"a\" = 1\n", "a", "3", nullptr, "\"a\" =3\n"},
        RewriteCase{"LeadingEqualsDropped", true, "==a==1\n", "a", "3", nullptr, "a=3\n"},
        RewriteCase{"CrLfLine", true, "a=1\r\nb=2\r\n", "a", "3", nullptr, "a=3\nb=2\r\n"},
        RewriteCase{"ValueWithSpecials", true, "a=1\n", "a", "x=y # \"q\"", nullptr,
                    "a=x=y # \"q\"\n"},
        RewriteCase{"BinaryLinesKept", true, std::string("b\0x=1\nc=2\n", 10), "c", "3", nullptr,
                    std::string("b\0x=1\nc=3\n", 10)},
        RewriteCase{"LongLinesKept", true, "x=" + std::string(70000, 'x') + "\na=1\n", "a", "2",
                    nullptr, "x=" + std::string(70000, 'x') + "\na=2\n"}),
    [](const ::testing::TestParamInfo<RewriteCase> &info) { return info.param.name; });

TEST_F(SetKeyValueTest, RefusesWhatWouldCorruptTheFile) {
    const std::string before = "a=1\nb=2\n";
    WriteFile(path_, before);
    struct BadCase {
        const char *path;
        const char *key;
        const char *value;
    };
    for (const BadCase &c : {
             BadCase{nullptr, "a", "1"},
             BadCase{"", "a", "1"},
             BadCase{path_.c_str(), nullptr, "1"},
             BadCase{path_.c_str(), "a", nullptr},
             BadCase{path_.c_str(), "", "1"},      // "=1" reads as the key "1"
             BadCase{path_.c_str(), "b=x", "1"},   // would set b to "x=1"
             BadCase{path_.c_str(), "c\nb", "1"},  // would add a line for b
             BadCase{path_.c_str(), "a", "1\nb=evil"},
             BadCase{path_.c_str(), " c", "1"},     // reads back as c, never as " c"
             BadCase{path_.c_str(), "\"c\"", "1"},  // reads back as c
             BadCase{path_.c_str(), "#c", "1"},     // would be a comment
             BadCase{path_.c_str(), ";c", "1"},
         }) {
        SCOPED_TRACE(c.key ? c.key : "(null key)");
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileSetKeyValue(c.path, c.key, c.value, nullptr), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_EQ(ReadFile(path_), before);
    }
}

TEST_F(SetKeyValueTest, DirectoryFailsWithoutTemporaryFile) {
    std::string sub = dir_ + "/sub";
    fs::create_directory(sub);
    EXPECT_EQ(QLIBCFileSetKeyValue(sub.c_str(), "a", "1", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(sub));
}

// A FIFO without a writer would hold a plain open for ever; neither it nor a
// device holds key-value text, and neither is replaced.
TEST_F(SetKeyValueTest, FifoAndDeviceAreRefusedWithoutWaiting) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string device = dir_ + "/null";
    ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
    alarm(20);  // a blocked open ends the test program instead of hanging it
    for (const std::string &path : {fifo, device}) {
        SCOPED_TRACE(path);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileSetKeyValue(path.c_str(), "a", "1", nullptr), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    }
    alarm(0);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"fifo", "null"}));
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_EQ(fs::read_symlink(device), "/dev/null");
}

TEST_F(SetKeyValueTest, MissingDirectoryFails) {
    std::string path = dir_ + "/none/conf";
    EXPECT_EQ(QLIBCFileSetKeyValue(path.c_str(), "a", "1", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(SetKeyValueTest, OwnerGroupAndModeKept) {
    struct OwnerCase {
        uid_t uid;
        gid_t gid;
        mode_t mode;
    };
    for (const OwnerCase &c :
         {OwnerCase{0, 0, 0644}, OwnerCase{1234, 5678, 0600}, OwnerCase{4321, 100, 04751},
          OwnerCase{1, 2, 02640}, OwnerCase{65534, 65534, 01777}, OwnerCase{1000, 1000, 0}}) {
        SCOPED_TRACE(c.mode);
        WriteFile(path_, "a=1\n");
        ASSERT_EQ(chown(path_.c_str(), c.uid, c.gid), 0);
        ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(stat(path_.c_str(), &before), 0);
        ASSERT_EQ(QLIBCFileSetKeyValue(path_.c_str(), "a", "2", nullptr), 1);
        struct stat after {};
        ASSERT_EQ(stat(path_.c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << "the file is replaced, not written in place";
        EXPECT_EQ(after.st_uid, c.uid);
        EXPECT_EQ(after.st_gid, c.gid);
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        EXPECT_EQ(ReadFile(path_), "a=2\n");
    }
}

TEST_F(SetKeyValueTest, NewFileGetsTheDefaultMode) {
    mode_t old = umask(027);
    int result = QLIBCFileSetKeyValue(path_.c_str(), "a", "1", nullptr);
    umask(old);
    ASSERT_EQ(result, 1);
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SetKeyValueTest, FullVolumeKeepsTheOldFile) {
    std::string volume = MountVolume("small", "64k");
    std::string path = volume + "/conf";
    const std::string before = "a=1\nb=2\n";
    WriteFile(path, before);
    {
        // Fill the volume to the last block.
        std::ofstream filler(volume + "/filler", std::ios::binary);
        std::string block(4096, 'f');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    const std::string big(16384, 'v');
    struct FullCase {
        std::string path;
        bool existed;
    };
    for (const FullCase &c : {FullCase{path, true}, FullCase{volume + "/new", false}}) {
        SCOPED_TRACE(c.path);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileSetKeyValue(c.path.c_str(), "a", big.c_str(), nullptr), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_WRITE_FAILED);
        EXPECT_EQ(Names(volume), (std::vector<std::string>{"conf", "filler"}));
        if (c.existed) {
            EXPECT_EQ(ReadFile(path), before);
        }
    }
}

TEST_F(SetKeyValueTest, ReadOnlyVolumeKeepsTheOldFile) {
    std::string volume = MountVolume("ro", "64k");
    std::string path = volume + "/conf";
    const std::string before = "a=1\n";
    WriteFile(path, before);
    ASSERT_EQ(mount(nullptr, volume.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << strerror(errno);
    for (const std::string &target : {path, volume + "/new"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(QLIBCFileSetKeyValue(target.c_str(), "a", "2", nullptr), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
        EXPECT_EQ(Names(volume), std::vector<std::string>{"conf"});
        EXPECT_EQ(ReadFile(path), before);
    }
}

TEST_F(SetKeyValueTest, FailedRenameRemovesTheTemporaryFile) {
    // A file that is a mount point cannot be renamed over (EBUSY).
    WriteFile(path_, "a=1\n");
    std::string other = dir_ + "/other";
    WriteFile(other, "a=5\n");
    ASSERT_EQ(mount(other.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    mounts_.push_back(path_);
    EXPECT_EQ(QLIBCFileSetKeyValue(path_.c_str(), "a", "2", nullptr), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_RENAME_FAILED);
    EXPECT_EQ(Names(dir_), (std::vector<std::string>{"conf", "other"}));
    EXPECT_EQ(ReadFile(path_), "a=5\n");
}

}  // namespace
