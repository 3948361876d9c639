// QLIBCProcExec of /bin/true against posix_spawn plus waitpid of the same
// program: what preparing the child (fork, flags, SIGCHLD handling) costs.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include "lib/proc/proc.h"

extern char **environ;

namespace {

void BM_QLIBCProcExec(benchmark::State &state) {
    for (auto _ : state) {
        int rc = QLIBCProcExec("/bin/true", nullptr, nullptr, nullptr, nullptr);
        if (rc != 0) {
            state.SkipWithError("QLIBCProcExec failed");
            break;
        }
    }
}

void BM_PosixSpawnWait(benchmark::State &state) {
    char path[] = "/bin/true";
    char *argv[] = {path, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_PosixSpawnWait)->UseRealTime();
BENCHMARK(BM_QLIBCProcExec)->UseRealTime();
