#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lock_dir_guard.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string LockPath(const char *name) {
    return std::string(LockDirGuard::kDir) + "/" + name;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Whether a separate open file could take the lock right now (flock locks of
// two open files exclude each other even inside one process).
bool FreshOpenCanLock(const std::string &path, int op) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool taken = flock(fd, op | LOCK_NB) == 0;
    close(fd);
    return taken;
}

bool ProcessHasOpen(const std::string &path) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (struct dirent *entry = readdir(dir)) {
        char link[PATH_MAX];
        std::string fdPath = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t length = readlink(fdPath.c_str(), link, sizeof link - 1);
        if (length > 0) {
            link[length] = '\0';
            found = found || path == link;
        }
    }
    closedir(dir);
    return found;
}

// Another process holding a lock file with flock, until Release() or for holdMs.
class OtherProcessHolder {
public:
    bool Start(const std::string &path, int op, int holdMs = -1) {
        int ready[2];
        int release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) {
            return false;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), O_RDONLY);
            char state = (fd >= 0 && flock(fd, op) == 0) ? 'y' : 'n';
            if (write(ready[1], &state, 1) != 1) {
                _exit(1);
            }
            struct pollfd wait = {release[0], POLLIN, 0};
            poll(&wait, 1, holdMs);
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd_ = release[1];
        char state = 'n';
        bool started = pid_ > 0 && read(ready[0], &state, 1) == 1 && state == 'y';
        close(ready[0]);
        return started;
    }

    void Release() {
        if (releaseFd_ >= 0) {
            close(releaseFd_);
            releaseFd_ = -1;
        }
        if (pid_ > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    ~OtherProcessHolder() { Release(); }

private:
    pid_t pid_ = -1;
    int releaseFd_ = -1;
};

class FileLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(guard_.Ready());
        ASSERT_EQ(QLIBCFileLockCheckDir(), 0);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
    }
    void TearDown() override { QLIBCFileLockCloseAll(); }

    LockDirGuard guard_;
};

TEST_F(FileLockTest, SharedHoldsNestWithinAThread) {
    const std::string path = LockPath("lock_host");
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_HOST | FILE_LOCK_SH_NB, 0), 0);
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_HOST | FILE_LOCK_SH_NB, 0), 0);
    EXPECT_FALSE(FreshOpenCanLock(path, LOCK_EX));
    EXPECT_TRUE(FreshOpenCanLock(path, LOCK_SH));

    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_HOST), 0);
    EXPECT_FALSE(FreshOpenCanLock(path, LOCK_EX)) << "one hold is left";
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_HOST), 0);
    EXPECT_TRUE(FreshOpenCanLock(path, LOCK_EX));
    EXPECT_FALSE(ProcessHasOpen(path));
}

TEST_F(FileLockTest, NestingByModeAndRefusedUpgrade) {
    struct Case {
        int held;
        int asked;
        bool granted;
    };
    const Case cases[] = {
        {FILE_LOCK_SH_NB, FILE_LOCK_EX_NB, false}, {FILE_LOCK_SH, FILE_LOCK_EX, false},
        {FILE_LOCK_SH_NB, FILE_LOCK_EX, false},    {FILE_LOCK_EX_NB, FILE_LOCK_SH_NB, true},
        {FILE_LOCK_EX, FILE_LOCK_EX_NB, true},     {FILE_LOCK_SH_NB, FILE_LOCK_SH, true},
    };
    const std::string path = LockPath("lock_pw");
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.held << " asked " << c.asked);
        ASSERT_EQ(QLIBCFileLock(FILE_LOCK_PW | c.held, 0), 0);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        const auto start = Clock::now();
        const int rc = QLIBCFileLock(FILE_LOCK_PW | c.asked, 2);
        if (c.granted) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_PW), 0);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(QLIBCErrGet(), ERR_LOCK_FAILED);
            EXPECT_LT(SecondsSince(start), 1.0) << "a refused upgrade is not retried";
        }
        // Exactly the first hold is left, in its own mode.
        EXPECT_FALSE(FreshOpenCanLock(path, LOCK_EX));
        EXPECT_EQ(FreshOpenCanLock(path, LOCK_SH), (c.held & FILE_LOCK_SH) != 0);
        EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_PW), 0);
        EXPECT_TRUE(FreshOpenCanLock(path, LOCK_EX));
    }
}

TEST_F(FileLockTest, BusyLockWithTimeOutZeroFailsAfterOneAttempt) {
    OtherProcessHolder holder;
    ASSERT_TRUE(holder.Start(LockPath("lock_win"), LOCK_EX));
    for (int mode : {FILE_LOCK_EX_NB, FILE_LOCK_SH_NB}) {
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        const auto start = Clock::now();
        EXPECT_EQ(QLIBCFileLock(FILE_LOCK_WIN | mode, 0), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_LOCK_FAILED);
        EXPECT_LT(SecondsSince(start), 1.0);
    }
    EXPECT_FALSE(ProcessHasOpen(LockPath("lock_win")));
}

TEST_F(FileLockTest, BusyLockWithTimeOutTwoWaitsAboutTwoSeconds) {
    OtherProcessHolder holder;
    ASSERT_TRUE(holder.Start(LockPath("lock_snmp"), LOCK_EX));
    const auto start = Clock::now();
    EXPECT_EQ(QLIBCFileLock(FILE_LOCK_SNMP | FILE_LOCK_EX_NB, 2), -1);
    const double waited = SecondsSince(start);
    EXPECT_EQ(QLIBCErrGet(), ERR_LOCK_FAILED);
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 8.0);
}

TEST_F(FileLockTest, RetriesUntilTheHolderLetsGo) {
    const std::string path = LockPath("lock_nw");
    OtherProcessHolder holder;
    ASSERT_TRUE(holder.Start(path, LOCK_EX, 300));
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_NW | FILE_LOCK_EX_NB, 5), 0);
    EXPECT_FALSE(FreshOpenCanLock(path, LOCK_SH));
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_NW), 0);
}

TEST_F(FileLockTest, BlockingModeWaitsInsideFlock) {
    OtherProcessHolder holder;
    ASSERT_TRUE(holder.Start(LockPath("lock_fstab"), LOCK_SH, 300));
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_FSTAB | FILE_LOCK_EX, 0), 0);
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_FSTAB), 0);
}

TEST_F(FileLockTest, FailedAttemptLeavesExactlyThePreviousHolds) {
    // Table order is pw, ..., apple, snmp: pw is nested, apple taken, then snmp is busy.
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_PW | FILE_LOCK_EX_NB, 0), 0);
    OtherProcessHolder holder;
    ASSERT_TRUE(holder.Start(LockPath("lock_snmp"), LOCK_SH));

    const int request = FILE_LOCK_PW | FILE_LOCK_APPLE | FILE_LOCK_SNMP | FILE_LOCK_EX_NB;
    EXPECT_EQ(QLIBCFileLock(request, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_LOCK_FAILED);
    EXPECT_TRUE(FreshOpenCanLock(LockPath("lock_apple"), LOCK_EX));
    EXPECT_FALSE(ProcessHasOpen(LockPath("lock_apple")));
    EXPECT_FALSE(ProcessHasOpen(LockPath("lock_snmp")));

    EXPECT_FALSE(FreshOpenCanLock(LockPath("lock_pw"), LOCK_SH));
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_PW), 0);
    EXPECT_TRUE(FreshOpenCanLock(LockPath("lock_pw"), LOCK_EX)) << "the failed call left a hold";
}

TEST_F(FileLockTest, SeveralLocksAreTakenAndReleasedTogether) {
    const int bits = static_cast<int>(FILE_LOCK_KESTINFO | FILE_LOCK_SFTP_CURRLOG);
    ASSERT_EQ(QLIBCFileLock(bits | FILE_LOCK_EX_NB, 0), 0);
    EXPECT_FALSE(FreshOpenCanLock(LockPath("lock_kestinfo"), LOCK_SH));
    EXPECT_FALSE(FreshOpenCanLock(LockPath("lock_sftp_currlog"), LOCK_SH));
    EXPECT_EQ(QLIBCFileUnlock(bits), 0);
    EXPECT_TRUE(FreshOpenCanLock(LockPath("lock_kestinfo"), LOCK_EX));
    EXPECT_TRUE(FreshOpenCanLock(LockPath("lock_sftp_currlog"), LOCK_EX));
    EXPECT_EQ(QLIBCFileUnlock(bits), 0) << "unlocking what is not held does nothing";
}

TEST_F(FileLockTest, ThreadsHaveTablesOfTheirOwn) {
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_TAPEBKP | FILE_LOCK_EX_NB, 0), 0);
    int whileHeld = 0;
    std::thread([&] { whileHeld = QLIBCFileLock(FILE_LOCK_TAPEBKP | FILE_LOCK_SH_NB, 0); }).join();
    EXPECT_EQ(whileHeld, -1);
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_TAPEBKP), 0);
    int afterRelease = -1;
    std::thread([&] {
        afterRelease = QLIBCFileLock(FILE_LOCK_TAPEBKP | FILE_LOCK_SH_NB, 0);
        QLIBCFileUnlock(FILE_LOCK_TAPEBKP);
    }).join();
    EXPECT_EQ(afterRelease, 0);
}

TEST_F(FileLockTest, MissingLockFilesAreCreatedReadOnly) {
    const std::string connect = LockPath("lock_connect");
    const std::string pkg = LockPath("lock_pkg");
    ASSERT_EQ(unlink(connect.c_str()), 0);
    ASSERT_EQ(unlink(pkg.c_str()), 0);
    const mode_t oldMask = umask(077);

    EXPECT_EQ(QLIBCFileLock(FILE_LOCK_CONNECT | FILE_LOCK_SH_NB, 0), 0);
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_CONNECT), 0);
    EXPECT_EQ(QLIBCFileLockCheckDir(), 0);
    umask(oldMask);
    for (const std::string &path : {connect, pkg}) {
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0) << path;
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0444u) << path;
    }
}

TEST_F(FileLockTest, LockFileThatCannotBeCreatedFailsTheLock) {
    const std::string path = LockPath("lock_usbidmap");
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(QLIBCFileLockCheckDir(), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    QLIBCErrSet(ERR_NONE, nullptr, 0);
    EXPECT_EQ(QLIBCFileLock(FILE_LOCK_HOST | FILE_LOCK_SH_NB, 0), -1);
    EXPECT_EQ(QLIBCErrGet(), ERR_OPEN_FAILED);
    EXPECT_TRUE(FreshOpenCanLock(LockPath("lock_host"), LOCK_EX));
    EXPECT_EQ(rmdir(path.c_str()), 0);
}

TEST_F(FileLockTest, BadTimeOutsAndModesTakeNothing) {
    struct Case {
        int request;
        int timeout;
    };
    const Case cases[] = {
        {static_cast<int>(FILE_LOCK_SPACE) | FILE_LOCK_EX_NB, -2},
        {static_cast<int>(FILE_LOCK_SPACE) | FILE_LOCK_EX_NB, INT_MIN},
        {static_cast<int>(FILE_LOCK_SPACE), 0},
        {static_cast<int>(FILE_LOCK_SPACE) | LOCK_UN, 0},
        {static_cast<int>(FILE_LOCK_SPACE) | 0x3, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.request << " " << std::dec << c.timeout);
        QLIBCErrSet(ERR_NONE, nullptr, 0);
        EXPECT_EQ(QLIBCFileLock(c.request, c.timeout), -1);
        EXPECT_EQ(QLIBCErrGet(), ERR_BAD_PARAMETERS);
        EXPECT_FALSE(ProcessHasOpen(LockPath("lock_space")));
    }
}

TEST_F(FileLockTest, ForkedChildHoldsNoneOfItsParentsLocks) {
    const std::string path = LockPath("lock_duseruid");
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_DUSERUID | FILE_LOCK_EX_NB, 0), 0);
    ASSERT_TRUE(ProcessHasOpen(path));
    pid_t child = fork();
    if (child == 0) {
        // Bit 1: the lock file is still open; bit 2: the child believes it holds the lock.
        int faults = ProcessHasOpen(path) ? 1 : 0;
        if (QLIBCFileLock(FILE_LOCK_DUSERUID | FILE_LOCK_EX_NB, 0) == 0) {
            faults |= 2;
        }
        _exit(faults);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_FALSE(FreshOpenCanLock(path, LOCK_SH)) << "the parent keeps its lock";
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_DUSERUID), 0);
    EXPECT_TRUE(FreshOpenCanLock(path, LOCK_EX));
}

TEST_F(FileLockTest, CloseAllForgetsEveryHold) {
    const std::string path = LockPath("lock_dusergid");
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_DUSERGID | FILE_LOCK_EX_NB, 0), 0);
    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_DUSERGID | FILE_LOCK_EX_NB, 0), 0);
    EXPECT_EQ(QLIBCFileLockCloseAll(), 0);
    EXPECT_FALSE(ProcessHasOpen(path));
    EXPECT_TRUE(FreshOpenCanLock(path, LOCK_EX)) << "closing the only open file releases it";

    ASSERT_EQ(QLIBCFileLock(FILE_LOCK_DUSERGID | FILE_LOCK_EX_NB, 0), 0);
    EXPECT_EQ(QLIBCFileUnlock(FILE_LOCK_DUSERGID), 0);
    EXPECT_TRUE(FreshOpenCanLock(path, LOCK_EX)) << "the old hold count was cleared";
}

}  // namespace
