// KESTFSMkdirP on real directories in a private temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "lib/error/error.h"
#include "lib/volume/volume.h"
#include "test_files.h"

using testing_support::ScratchDirTest;

namespace {

class KESTFSMkdirPTest : public ScratchDirTest {
protected:
    KESTFSMkdirPTest() : ScratchDirTest("mkdirp") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        savedMask_ = umask(022);
    }
    void TearDown() override {
        umask(savedMask_);
        ScratchDirTest::TearDown();
    }
    static mode_t ModeOf(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    static bool IsDir(const std::string &path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    void MakeFile(const std::string &relative) const {
        testing_support::WriteFile(Path(relative), "x");
    }

    mode_t savedMask_ = 0;
};

TEST_F(KESTFSMkdirPTest, CreatesEveryMissingComponent) {
    const struct {
        std::string path;  // below the temporary directory
        size_t failedAt;   // offset of *failedAt from the end of the path
    } cases[] = {
        {"a/b/c", 0},
        {"a/b/c", 0},   // all there already
        {"a/b/d/", 1},  // a trailing "/" ends the walk at itself
        {"e//f", 0},
    };
    for (const auto &c : cases) {
        const std::string path = Path(c.path);
        const char *failedAt = nullptr;
        ASSERT_EQ(KESTFSMkdirP(path.c_str(), &failedAt, 0, -1, -1, -1), 0) << c.path;
        EXPECT_TRUE(IsDir(path)) << c.path;
        EXPECT_EQ(failedAt, path.c_str() + path.size() - c.failedAt) << c.path;
    }
    EXPECT_EQ(ModeOf(Path("a/b")), 0755u) << "0777 under the process's mask";
    EXPECT_EQ(KESTFSMkdirP("/", nullptr, 0, -1, -1, -1), 0);
}

TEST_F(KESTFSMkdirPTest, ExplicitModeIgnoresTheMaskAndRestoresIt) {
    umask(027);
    const std::string path = Path("m/n");
    ASSERT_EQ(KESTFSMkdirP(path.c_str(), nullptr, 0, -1, -1, 0777), 0);
    EXPECT_EQ(ModeOf(Path("m")), 0777u);
    EXPECT_EQ(ModeOf(path), 0777u);
    EXPECT_EQ(umask(022), 027u) << "the mask is back";

    umask(027);
    ASSERT_EQ(KESTFSMkdirP(Path("p/q").c_str(), nullptr, 0, -1, -1, -1), 0);
    EXPECT_EQ(ModeOf(Path("p/q")), 0750u);
}

TEST_F(KESTFSMkdirPTest, OwnershipGoesToCreatedDirectoriesOnly) {
    ASSERT_EQ(mkdir(Path("old").c_str(), 0755), 0);
    ASSERT_EQ(KESTFSMkdirP(Path("old/new/deeper").c_str(), nullptr, 0, 1234, -1, -1), 0);
    struct stat st;
    ASSERT_EQ(stat(Path("old").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getuid());
    ASSERT_EQ(stat(Path("old/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, getegid());
    ASSERT_EQ(stat(Path("old/new/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);

    ASSERT_EQ(KESTFSMkdirP(Path("g/h").c_str(), nullptr, 0, -1, 4321, -1), 0);
    ASSERT_EQ(stat(Path("g/h").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_gid, 4321u);
}

TEST_F(KESTFSMkdirPTest, NonDirectoriesInTheWay) {
    struct Case {
        const char *name;
        const char *file;  // made a regular file first
        const char *path;  // to create
        int replace;
        int result;
        int32_t code;
        int error;
        const char *failedAt;  // the rest of the path at *failedAt
    };
    const Case cases[] = {
        {"leading file", "x", "x/y/z", 0, -1, ERR_NOT_DIRECTORY, ENOTDIR, "/y/z"},
        {"last file", "w", "w", 0, -1, ERR_FILE_EXISTS, EEXIST, ""},
        {"last file with trailing slash", "v", "v/", 0, -1, ERR_FILE_EXISTS, EEXIST, "/"},
        {"leading file replaced", "u", "u/y/z", 1, 0, ERR_NONE, 0, ""},
        {"last file replaced", "t", "t", 1, 0, ERR_NONE, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MakeFile(c.file);
        const std::string path = Path(c.path);
        const char *failedAt = nullptr;
        QLIBCErrSet(ERR_NONE, "", 0);
        errno = 0;
        ASSERT_EQ(KESTFSMkdirP(path.c_str(), &failedAt, c.replace, -1, -1, -1), c.result);
        ASSERT_NE(failedAt, nullptr);
        EXPECT_STREQ(failedAt, c.failedAt);
        if (c.result == 0) {
            EXPECT_TRUE(IsDir(path));
            continue;
        }
        EXPECT_EQ(QLIBCErrGet(), c.code);
        EXPECT_EQ(errno, c.error);
        EXPECT_FALSE(IsDir(Path(c.file)));
    }
}

TEST_F(KESTFSMkdirPTest, RelativePathUnderAFile) {
    // Three components whose first two name a regular file.
    ASSERT_EQ(mkdir(Path("r").c_str(), 0755), 0);
    MakeFile("r/s");
    int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(cwd, 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const char *path = "r/s/t";
    const char *failedAt = nullptr;
    QLIBCErrSet(ERR_NONE, "", 0);
    int result = KESTFSMkdirP(path, &failedAt, 0, -1, -1, -1);
    int code = QLIBCErrGet();
    int replaced = KESTFSMkdirP(path, nullptr, 1, -1, -1, -1);
    bool isDir = IsDir("r/s/t");
    ASSERT_EQ(fchdir(cwd), 0);
    close(cwd);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(code, ERR_NOT_DIRECTORY);
    EXPECT_EQ(failedAt, path + 3);
    EXPECT_EQ(replaced, 0);
    EXPECT_TRUE(isDir);
}

TEST_F(KESTFSMkdirPTest, FailuresThatAreNotInTheWay) {
    // A dangling link cannot be made a directory and is not replaced by mistake.
    ASSERT_EQ(symlink(Path("nowhere").c_str(), Path("link").c_str()), 0);
    const std::string path = Path("link/sub");
    const char *failedAt = nullptr;
    QLIBCErrSet(ERR_NONE, "", 0);
    EXPECT_EQ(KESTFSMkdirP(path.c_str(), &failedAt, 0, -1, -1, -1), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_MKDIR_FAILED);
    EXPECT_STREQ(failedAt, "/sub");

    // A link to a directory is a directory.
    ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Path("real").c_str(), Path("alias").c_str()), 0);
    EXPECT_EQ(KESTFSMkdirP(Path("alias/inner").c_str(), nullptr, 0, -1, -1, -1), 0);
    EXPECT_TRUE(IsDir(Path("real/inner")));

    QLIBCErrSet(ERR_NONE, "", 0);
    failedAt = reinterpret_cast<const char *>(0x1);
    EXPECT_EQ(KESTFSMkdirP(nullptr, &failedAt, 0, -1, -1, -1), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
    QLIBCErrSet(ERR_NONE, "", 0);
    EXPECT_EQ(KESTFSMkdirP("", &failedAt, 0, -1, -1, -1), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
}

}  // namespace
