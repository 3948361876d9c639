// The staging's progress arithmetic and its wait for the decompressing child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "driver/stage.h"

namespace {

struct ShareCase {
    int64_t targetBytes;
    int64_t extractSizeKiB;
    int progress;
};

class DecompressProgress : public testing::TestWithParam<ShareCase> {};

// Whole KiB written, as a whole percentage of the stated size, scaled to 70.
TEST_P(DecompressProgress, ScalesTheWrittenShareToSeventy) {
    const ShareCase &c = GetParam();
    EXPECT_EQ(UPDTDecompressProgress(c.targetBytes, c.extractSizeKiB), c.progress)
        << c.targetBytes << " bytes of " << c.extractSizeKiB << " KiB";
}

INSTANTIATE_TEST_SUITE_P(
    Staging, DecompressProgress,
    testing::Values(ShareCase{0, 1000, 0}, ShareCase{1023, 1000, 0},
                    ShareCase{500 * 1024, 1000, 35}, ShareCase{999 * 1024, 1000, 69},
                    ShareCase{1000 * 1024, 1000, 70}, ShareCase{3 * 1024, 7, 29},
                    ShareCase{2000 * 1024, 1000, 140},
                    // A size the update does not state cannot be divided by: 0, and on.
                    ShareCase{5000 * 1024, 0, 0}, ShareCase{5000 * 1024, -4, 0},
                    // Far past the stated size stays a small number (written as 100).
                    ShareCase{INT64_MAX, 1, 700}));

struct Child {
    int release[2] = {-1, -1};  // the child waits until this pipe is closed
    pid_t pid = -1;
    int ticks = 0;
    int releaseAt = 0;  // tick on which the pipe is closed
};

void Tick(void *arg) {
    auto *child = static_cast<Child *>(arg);
    if (++child->ticks == child->releaseAt) {
        close(child->release[1]);
        child->release[1] = -1;
    }
}

enum class End { Exit0, Exit3, Killed };

// Starts a child that waits for the pipe to close and then ends as told.
void Start(Child *child, End end) {
    ASSERT_EQ(pipe(child->release), 0);
    child->pid = fork();
    ASSERT_GE(child->pid, 0);
    if (child->pid == 0) {
        close(child->release[1]);
        char byte;
        while (read(child->release[0], &byte, 1) > 0) {
        }
        if (end == End::Killed) {
            raise(SIGKILL);
        }
        _exit(end == End::Exit3 ? 3 : 0);
    }
    close(child->release[0]);
}

struct WaitCase {
    End end;
    int releaseAt;
};

class WaitChild : public testing::TestWithParam<WaitCase> {};

// One tick at once and one a second while the child runs; the end, however it came,
// is returned as the child's wait status.
TEST_P(WaitChild, TicksWhileRunningAndReturnsTheStatus) {
    Child child;
    child.releaseAt = GetParam().releaseAt;
    Start(&child, GetParam().end);
    const int status = UPDTWaitChildTicking(child.pid, Tick, &child);
    EXPECT_EQ(child.ticks, GetParam().releaseAt);
    switch (GetParam().end) {
        case End::Exit0:
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            break;
        case End::Exit3:
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
            break;
        case End::Killed:
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            break;
    }
    EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), -1) << "the child was reaped";
}

INSTANTIATE_TEST_SUITE_P(Staging, WaitChild,
                         testing::Values(WaitCase{End::Exit0, 1}, WaitCase{End::Exit3, 2},
                                         WaitCase{End::Killed, 1}, WaitCase{End::Exit0, 3}));

TEST(Staging, WaitingForNoChildFails) {
    Child child;
    EXPECT_EQ(UPDTWaitChildTicking(getpid() + 100000, Tick, &child), -1);
}

}  // namespace
