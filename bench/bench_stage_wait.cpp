// How long after the decompressor ends the staging notices it: the stager's wait
// (a process descriptor polled with a time-out, one progress tick a second) against
// the blind loop it replaces (a non-blocking waitpid, then a one-second sleep). The
// child ends 300 ms after its start; the manual time of an iteration is the delay
// from the child's last act to the parent's return.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "driver/stage.h"

namespace {

using Clock = std::chrono::steady_clock;

// The child's end, written by the child into memory shared with the parent.
struct Shared {
    std::atomic<int64_t> endedNs;
};

Shared *SharedPage() {
    static auto *page = static_cast<Shared *>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return page;
}

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

pid_t StartChild() {
    const pid_t pid = fork();
    if (pid == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SharedPage()->endedNs = NowNs();
        _exit(0);
    }
    return pid;
}

void NoTick(void *) {}

// The stager's wait, as UPDTDecompressArchive uses it.
int WaitNoticing(pid_t child) {
    return UPDTWaitChildTicking(child, NoTick, nullptr);
}

// The loop it replaced: ask, and if the child still runs, sleep a second.
int WaitBlind(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        sleep(1);
    }
    return status;
}

template <int (*Wait)(pid_t)>
void BM_NoticeDelay(benchmark::State &state) {
    if (SharedPage() == MAP_FAILED) {
        state.SkipWithError("no shared page");
        return;
    }
    for (auto _ : state) {
        const pid_t child = StartChild();
        if (child < 0) {
            state.SkipWithError("fork failed");
            break;
        }
        (void)Wait(child);
        const int64_t noticed = NowNs();
        state.SetIterationTime(static_cast<double>(noticed - SharedPage()->endedNs) / 1e9);
    }
}

BENCHMARK(BM_NoticeDelay<WaitNoticing>)
    ->Name("NoticeDelay/StagerWait")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_NoticeDelay<WaitBlind>)
    ->Name("NoticeDelay/BlindOneSecondSleep")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
