#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "driver/stage.h"
#include "lib/handle/handle.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTick = std::chrono::seconds(1);
// Without a process descriptor (old kernels) the end is looked for this often.
constexpr int kFallbackPollMs = 10;

// 1 with *status when child has ended, 0 while it runs, -1 when it cannot be waited for.
int Reap(pid_t child, int *status) {
    for (;;) {
        const pid_t done = waitpid(child, status, WNOHANG);
        if (done == child) {
            return 1;
        }
        if (done == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// Sleeps until deadline or until the process descriptor says the child has ended.
void SleepUntil(int pidfd, Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return;
    }
    int timeout = static_cast<int>(left.count());
    if (pidfd < 0) {
        timeout = timeout < kFallbackPollMs ? timeout : kFallbackPollMs;
    }
    pollfd watch = {pidfd, POLLIN, 0};
    (void)poll(&watch, pidfd >= 0 ? 1 : 0, timeout);
}

}  // namespace

int UPDTWaitChildTicking(pid_t child, void (*tick)(void *arg), void *arg) {
    FdHandle pidfd(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
    auto nextTick = Clock::now();
    for (;;) {
        int status = 0;
        const int ended = Reap(child, &status);
        if (ended != 0) {
            return ended == 1 ? status : -1;
        }
        if (Clock::now() >= nextTick) {
            tick(arg);
            nextTick += kTick;
        }
        SleepUntil(pidfd.get(), nextTick);
    }
}
