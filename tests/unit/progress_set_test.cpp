#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/report.h"
#include "private_mounts.h"
#include "test_files.h"

using testing_support::ReadWholeFile;
using testing_support::RunWithPrivateTmp;

using testing_support::ScratchDirTest;

namespace {

class StatusFileTest : public ScratchDirTest {
protected:
    StatusFileTest() : ScratchDirTest("progress") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ScratchDirTest::SetUp());
        path_ = dir_ + "/update.progress";
    }
    std::string path_;
};

// A second process that holds an exclusive flock on path until it is released.
class LockHolder {
public:
    explicit LockHolder(const std::string &path) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            FILE *file = std::fopen(path.c_str(), "r+");
            if (file == nullptr || flock(fileno(file), LOCK_EX) != 0) {
                _exit(1);
            }
            char byte = 'L';
            (void)!write(ready[1], &byte, 1);
            (void)!read(release_[0], &byte, 1);  // held until the parent writes or dies
            _exit(0);
        }
        char byte;
        locked_ = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        close(ready[1]);
    }
    ~LockHolder() {
        char byte = 'U';
        (void)!write(release_[1], &byte, 1);
        close(release_[0]);
        close(release_[1]);
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
        }
    }
    bool locked() const { return locked_; }

private:
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool locked_ = false;
};

TEST_F(StatusFileTest, MissingFileIsCreatedWithExactlyTheRecord) {
    ASSERT_EQ(UPDTStatusFileWrite(path_.c_str(), "A:10:      ", 1), 0);
    EXPECT_EQ(ReadWholeFile(path_), "A:10:      ");
}

TEST_F(StatusFileTest, ShorterRecordLeavesTheTailOfTheLongerOne) {
    ASSERT_EQ(UPDTStatusFileWrite(path_.c_str(), "P:100:      ", 1), 0);
    ASSERT_EQ(UPDTStatusFileWrite(path_.c_str(), "C:0:      ", 1), 0);
    EXPECT_EQ(ReadWholeFile(path_), "C:0:        ");
}

TEST_F(StatusFileTest, UnopenablePathIsMinusOne) {
    const std::string missing = dir_ + "/absent/update.progress";
    EXPECT_EQ(UPDTStatusFileWrite(missing.c_str(), "A:0:      ", 1), -1);
}

// The progress file lies in "/tmp", where anybody may plant something at its
// name: the record still reaches a regular file there, and a link's target is
// never written or created.
TEST_F(StatusFileTest, PlantedLinkOrFifoIsReplacedByARegularFile) {
    const std::string target = dir_ + "/target";
    const std::string absent = dir_ + "/absent";
    struct Case {
        const char *name;
        std::function<void()> plant;
        int result;
        const char *content;  // of the regular file at the path afterwards
    };
    const Case cases[] = {
        {"regular file", [&] { std::ofstream(path_) << "P:100:      "; }, 0, "A:5:        "},
        {"missing file", [] {}, 0, "A:5:      "},
        {"link to a file", [&] { std::filesystem::create_symlink(target, path_); }, 0,
         "A:5:      "},
        {"dangling link", [&] { std::filesystem::create_symlink(absent, path_); }, 0, "A:5:      "},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0); }, 0, "A:5:      "},
        {"directory", [&] { std::filesystem::create_directory(path_); }, -1, nullptr},
    };
    alarm(20);  // a write blocked on the FIFO ends the test program instead of hanging it
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path_);
        std::ofstream(target) << "system file";
        c.plant();
        EXPECT_EQ(UPDTStatusFileWrite(path_.c_str(), "A:5:      ", 1), c.result);
        if (c.content != nullptr) {
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path_)));
            EXPECT_EQ(ReadWholeFile(path_), c.content);
        }
        EXPECT_EQ(ReadWholeFile(target), "system file");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(absent)));
    }
    alarm(0);
}

TEST_F(StatusFileTest, GivesUpAfterTwentyOneTriesWhileAnotherProcessHoldsTheLock) {
    ASSERT_EQ(UPDTStatusFileWrite(path_.c_str(), "P:40:      ", 1), 0);
    LockHolder holder(path_);
    ASSERT_TRUE(holder.locked());

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(UPDTStatusFileWrite(path_.c_str(), "P:60:      ", 1), -2);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Twenty pauses of 337 microseconds lie between the 21 tries.
    EXPECT_GE(waited, std::chrono::microseconds(20 * 337));

    EXPECT_EQ(UPDTStatusFileWrite(path_.c_str(), "P:70:      ", 0), -2);
    EXPECT_EQ(ReadWholeFile(path_), "P:40:      ");
}

TEST(ProgressSetTest, RecordsAreClampedAndWrittenAtTheStart) {
    struct Case {
        char stage;
        int value;
        const char *expected;
    };
    const Case cases[] = {
        {'A', -21, "A:-21:      "}, {'P', 250, "P:100:      "}, {'P', 100, "P:100:      "},
        {'C', 0, "C:0:      "},     {'R', 0, "R:0:      "},
    };
    for (const Case &c : cases) {
        const std::string written = RunWithPrivateTmp([&] {
            UPDTProgressSet(c.stage, c.value);
            return ReadWholeFile(kProgressPath);
        });
        EXPECT_EQ(written, c.expected) << c.stage << " " << c.value;
    }
}

TEST(ProgressSetTest, LaterShorterRecordKeepsTheEarlierTail) {
    const std::string written = RunWithPrivateTmp([] {
        UPDTProgressSet('P', 100);
        UPDTProgressSet('C', 0);
        return ReadWholeFile(kProgressPath);
    });
    EXPECT_EQ(written, "C:0:        ");
}

TEST(ProgressSetTest, RunGoesOnWhenTheLockIsHeld) {
    const std::string written = RunWithPrivateTmp([] {
        UPDTProgressSet('P', 10);
        std::string report;
        {
            LockHolder holder(kProgressPath);
            UPDTProgressSet('P', 30);  // gives up quietly
            report = holder.locked() ? "held|" : "not held|";
        }
        UPDTProgressSet('P', 40);
        return report + ReadWholeFile(kProgressPath);
    });
    EXPECT_EQ(written, "held|P:40:      ");
}

}  // namespace
