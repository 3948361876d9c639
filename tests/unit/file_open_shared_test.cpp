// Opening root's files in a shared directory: for each thing that may sit at
// the name (a regular file, nothing, a link to a file, a dangling link, a FIFO,
// a directory), what each helper hands back, what is left at the name, and
// that a link's target is never written or created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "test_files.h"

using testing_support::ReadFile;
using testing_support::ScratchDirTest;
using testing_support::WriteFile;

namespace {

namespace fs = std::filesystem;

enum class Planted { Regular, Missing, LinkToFile, DanglingLink, Fifo, Directory };

const char *Name(Planted planted) {
    switch (planted) {
        case Planted::Regular:
            return "regular file";
        case Planted::Missing:
            return "missing file";
        case Planted::LinkToFile:
            return "link to a file";
        case Planted::DanglingLink:
            return "dangling link";
        case Planted::Fifo:
            return "FIFO";
        case Planted::Directory:
            return "directory";
    }
    return "?";
}

using Helper = std::function<int(const char *)>;

struct HelperCase {
    Planted planted;
    bool opened;
    int32_t code;      // recorded when not opened
    std::string left;  // what sits at the name after "W" was written through the descriptor
};

class SharedDirTest : public ScratchDirTest {
protected:
    SharedDirTest() : ScratchDirTest("shared") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        path_ = dir_ + "/name";
        target_ = dir_ + "/target";
        absent_ = dir_ + "/absent";
        orphan_ = absent_ + "/name";
        QLIBCErrSet(ERR_NONE, nullptr, 0);
    }

    // Paths that no helper may open or make, with the code each records.
    struct BadPath {
        const char *path;
        int32_t code;
    };
    std::vector<BadPath> BadPaths() const {
        return {{nullptr, ERR_BAD_PARAMETERS},
                {"", ERR_BAD_PARAMETERS},
                {orphan_.c_str(), ERR_NOT_EXIST}};
    }

    // Puts planted at path_; a link's target holds "target" (or does not exist).
    void Plant(Planted planted) {
        fs::remove_all(path_);
        fs::remove_all(target_);
        fs::remove_all(absent_);
        WriteFile(target_, "target");
        switch (planted) {
            case Planted::Regular:
                WriteFile(path_, "old");
                break;
            case Planted::Missing:
                break;
            case Planted::LinkToFile:
                ASSERT_EQ(symlink(target_.c_str(), path_.c_str()), 0);
                break;
            case Planted::DanglingLink:
                ASSERT_EQ(symlink(absent_.c_str(), path_.c_str()), 0);
                break;
            case Planted::Fifo:
                ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
                break;
            case Planted::Directory:
                ASSERT_EQ(mkdir(path_.c_str(), 0755), 0);
                break;
        }
    }

    // What sits at path_, without following a link: "file:CONTENT", "link",
    // "fifo", "dir" or "missing".
    std::string Left() const {
        const fs::file_status status = fs::symlink_status(path_);
        switch (status.type()) {
            case fs::file_type::regular:
                return "file:" + ReadFile(path_);
            case fs::file_type::symlink:
                return "link";
            case fs::file_type::fifo:
                return "fifo";
            case fs::file_type::directory:
                return "dir";
            case fs::file_type::not_found:
                return "missing";
            default:
                return "other";
        }
    }

    // A link's target is never written, and a dangling one is never created.
    void ExpectTargetsUntouched() const {
        EXPECT_EQ(ReadFile(target_), "target");
        EXPECT_FALSE(fs::exists(fs::symlink_status(absent_)));
    }

    void Check(const Helper &helper, std::initializer_list<HelperCase> cases) {
        alarm(20);  // an open blocked on the FIFO ends the test program instead of hanging it
        for (const HelperCase &c : cases) {
            SCOPED_TRACE(Name(c.planted));
            Plant(c.planted);
            QLIBCErrSet(ERR_NONE, nullptr, 0);
            const int fd = helper(path_.c_str());
            if (c.opened) {
                ASSERT_GE(fd, 0);
                EXPECT_EQ(QLIBCErrGet(), ERR_NONE);
                EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
                EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "the descriptor blocks again";
                EXPECT_EQ(write(fd, "W", 1), 1);
                close(fd);
            } else {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(QLIBCErrGet(), c.code);
            }
            EXPECT_EQ(Left(), c.left);
            ExpectTargetsUntouched();
        }
        alarm(0);
    }

    std::string path_, target_, absent_, orphan_;
};

TEST_F(SharedDirTest, OpenSharedOpensOnlyARegularFileThatIsThere) {
    Check([](const char *path) { return QLIBCFileOpenShared(path, O_RDWR, 0644); },
          {HelperCase{Planted::Regular, true, 0, "file:Wld"},
           HelperCase{Planted::Missing, false, ERR_NOT_EXIST, "missing"},
           HelperCase{Planted::LinkToFile, false, ERR_OPEN_FAILED, "link"},
           HelperCase{Planted::DanglingLink, false, ERR_OPEN_FAILED, "link"},
           HelperCase{Planted::Fifo, false, ERR_OPEN_FAILED, "fifo"},
           HelperCase{Planted::Directory, false, ERR_OPEN_FAILED, "dir"}});
}

TEST_F(SharedDirTest, OpenSharedCreatingMakesOnlyAMissingFile) {
    // Write-only and truncating: a FIFO without a reader fails at once, and the
    // truncation reaches only a regular file.
    Check(
        [](const char *path) {
            return QLIBCFileOpenShared(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        },
        {HelperCase{Planted::Regular, true, 0, "file:W"},
         HelperCase{Planted::Missing, true, 0, "file:W"},
         HelperCase{Planted::LinkToFile, false, ERR_OPEN_FAILED, "link"},
         HelperCase{Planted::DanglingLink, false, ERR_OPEN_FAILED, "link"},
         HelperCase{Planted::Fifo, false, ERR_OPEN_FAILED, "fifo"},
         HelperCase{Planted::Directory, false, ERR_OPEN_FAILED, "dir"}});
}

TEST_F(SharedDirTest, CreateSharedAlwaysStartsAFreshFile) {
    Check([](const char *path) { return QLIBCFileCreateShared(path, O_RDWR, 0644); },
          {HelperCase{Planted::Regular, true, 0, "file:W"},
           HelperCase{Planted::Missing, true, 0, "file:W"},
           HelperCase{Planted::LinkToFile, true, 0, "file:W"},
           HelperCase{Planted::DanglingLink, true, 0, "file:W"},
           HelperCase{Planted::Fifo, true, 0, "file:W"},
           HelperCase{Planted::Directory, false, ERR_OPEN_FAILED, "dir"}});
}

TEST_F(SharedDirTest, OpenSharedReplaceKeepsARegularFileAndReplacesTheRest) {
    for (int access : {O_RDWR, O_WRONLY}) {
        SCOPED_TRACE(access == O_RDWR ? "read-write" : "write-only");
        Check([access](const char *path) { return QLIBCFileOpenSharedReplace(path, access, 0644); },
              {HelperCase{Planted::Regular, true, 0, "file:Wld"},
               HelperCase{Planted::Missing, true, 0, "file:W"},
               HelperCase{Planted::LinkToFile, true, 0, "file:W"},
               HelperCase{Planted::DanglingLink, true, 0, "file:W"},
               HelperCase{Planted::Fifo, true, 0, "file:W"},
               HelperCase{Planted::Directory, false, ERR_OPEN_FAILED, "dir"}});
    }
}

TEST_F(SharedDirTest, NewFilesGetTheModeLessTheUmask) {
    const mode_t old = umask(022);
    Plant(Planted::DanglingLink);
    const int fd = QLIBCFileOpenSharedReplace(path_.c_str(), O_RDWR, 0666);
    umask(old);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SharedDirTest, BadPathsAndMissingDirectories) {
    for (const BadPath &c : BadPaths()) {
        SCOPED_TRACE(c.path ? c.path : "null");
        for (const auto &helper :
             {QLIBCFileOpenShared, QLIBCFileCreateShared, QLIBCFileOpenSharedReplace}) {
            QLIBCErrSet(ERR_NONE, nullptr, 0);
            EXPECT_EQ(helper(c.path, O_RDWR | O_CREAT, 0644), -1);
            EXPECT_EQ(QLIBCErrGet(), c.code);
        }
    }
    EXPECT_FALSE(fs::exists(orphan_));
}

// Mount points: what sits at the name becomes our own directory, except a
// directory of another user that holds something.
TEST_F(SharedDirTest, DirSharedLeavesOurOwnDirectory) {
    struct Case {
        const char *name;
        std::function<void()> plant;
        int result;
        int32_t code;
        const char *left;
        bool keepsItsFile;  // the directory at path_ still holds "inside"
    };
    const std::string inside = path_ + "/inside";
    const uid_t stranger = 4242;
    const Case cases[] = {
        {"missing", [] {}, 0, ERR_NONE, "dir", false},
        {"our directory holding a file",
         [&] {
             fs::create_directory(path_);
             WriteFile(inside, "kept");
         },
         0, ERR_NONE, "dir", true},
        {"link to a directory holding a file",
         [&] {
             fs::create_directory(absent_);
             WriteFile(absent_ + "/inside", "kept");
             fs::create_directory_symlink(absent_, path_);
         },
         0, ERR_NONE, "dir", false},
        {"dangling link", [&] { fs::create_symlink(absent_, path_); }, 0, ERR_NONE, "dir", false},
        {"regular file", [&] { WriteFile(path_, "x"); }, 0, ERR_NONE, "dir", false},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); }, 0, ERR_NONE, "dir", false},
        {"empty directory of another user",
         [&] {
             fs::create_directory(path_);
             ASSERT_EQ(chown(path_.c_str(), stranger, stranger), 0);
         },
         0, ERR_NONE, "dir", false},
        {"directory of another user holding a file",
         [&] {
             fs::create_directory(path_);
             WriteFile(inside, "kept");
             ASSERT_EQ(chown(path_.c_str(), stranger, stranger), 0);
         },
         -1, ERR_OPEN_FAILED, "dir", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path_);
        fs::remove_all(absent_);
        c.plant();
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileDirShared(path_.c_str(), 0755), c.result);
        EXPECT_EQ(QLIBCErrGet(), c.code);
        EXPECT_EQ(Left(), c.left);
        struct stat st;
        ASSERT_EQ(lstat(path_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid == geteuid(), c.result == 0) << "owner " << st.st_uid;
        EXPECT_EQ(fs::exists(inside), c.keepsItsFile);
        if (fs::exists(absent_)) {
            EXPECT_EQ(ReadFile(absent_ + "/inside"), "kept") << "the link's target keeps its file";
        }
    }
}

TEST_F(SharedDirTest, DirSharedFailures) {
    for (const BadPath &c : BadPaths()) {
        SCOPED_TRACE(c.path ? c.path : "null");
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileDirShared(c.path, 0755), -1);
        EXPECT_EQ(QLIBCErrGet(), c.code);
    }
    EXPECT_FALSE(fs::exists(orphan_));
}

}  // namespace
