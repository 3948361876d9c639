#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/error/error.h"
#include "lib/file/file.h"

namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string &path, const std::string &content) {
    std::ofstream(path, std::ios::binary) << content;
}

class FileHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/filehelper.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        QLIBCErrSet(ERR_NONE, nullptr, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

    std::string dir_;
};

TEST_F(FileHelperTest, IsRegularFollowsLinksAndRejectsEverythingElse) {
    WriteFile(Path("file"), "x");
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    ASSERT_EQ(symlink(Path("file").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(symlink(Path("absent").c_str(), Path("dangling").c_str()), 0);
    ASSERT_EQ(symlink(Path("dir").c_str(), Path("dirlink").c_str()), 0);
    struct Case {
        std::string path;
        int regular;
    };
    const Case cases[] = {
        {Path("file"), 1},     {Path("link"), 1},   {Path("dir"), 0}, {Path("dirlink"), 0},
        {Path("dangling"), 0}, {Path("absent"), 0}, {"/dev/null", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(QLIBCFileIsRegular(c.path.c_str()), c.regular) << c.path;
    }
    EXPECT_EQ(QLIBCFileIsRegular(nullptr), 0);
}

TEST_F(FileHelperTest, TouchCreatesAMissingFileEmpty) {
    const std::string path = Path("marker");
    ASSERT_EQ(QLIBCFileTouch(path.c_str()), 0);
    EXPECT_EQ(QLIBCFileIsRegular(path.c_str()), 1);
    EXPECT_EQ(ReadFile(path), "");
}

TEST_F(FileHelperTest, TouchLeavesAnExistingFileAndItsTimesAlone) {
    const std::string path = Path("marker");
    WriteFile(path, "kept");
    const struct timespec old[2] = {{1000000, 0}, {1000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0);
    ASSERT_EQ(symlink(path.c_str(), Path("link").c_str()), 0);

    for (const std::string &target : {path, Path("link")}) {
        EXPECT_EQ(QLIBCFileTouch(target.c_str()), 0) << target;
    }
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000);
    EXPECT_EQ(ReadFile(path), "kept");
}

TEST_F(FileHelperTest, TouchFailures) {
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
    struct Case {
        const char *path;
        int32_t code;
    };
    const std::string dir = Path("dir");
    const std::string orphan = Path("absent/marker");
    const Case cases[] = {
        {nullptr, ERR_BAD_PARAMETERS},
        {dir.c_str(), ERR_OPEN_FAILED},
        {orphan.c_str(), ERR_OPEN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "null");
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileTouch(c.path), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
    EXPECT_FALSE(std::filesystem::exists(orphan));
}

}  // namespace
