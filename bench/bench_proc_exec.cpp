// QLIBCProcExec of /bin/true against posix_spawn plus waitpid of the same
// program: what preparing the child (flags, SIGCHLD handling) costs. The
// second baseline gives posix_spawn the same child setup as the default flags
// (null stdio, new session, "/", PATH alone); a new session alone costs a good
// part of a run where the kernel groups sessions for scheduling.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "lib/proc/proc.h"

extern char **environ;

namespace {

char g_path[] = "/bin/true";
char *g_argv[] = {g_path, nullptr};

bool SpawnAndWait(const posix_spawn_file_actions_t *actions, const posix_spawnattr_t *attr,
                  char *const env[]) {
    pid_t pid = 0;
    int status = 0;
    return posix_spawn(&pid, g_path, actions, attr, g_argv, env) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_QLIBCProcExec(benchmark::State &state) {
    for (auto _ : state) {
        if (QLIBCProcExec(g_path, nullptr, nullptr, nullptr, nullptr) != 0) {
            state.SkipWithError("QLIBCProcExec failed");
            break;
        }
    }
}

void BM_PosixSpawnWait(benchmark::State &state) {
    for (auto _ : state) {
        if (!SpawnAndWait(nullptr, nullptr, environ)) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
    }
}

void BM_PosixSpawnSameSetupWait(benchmark::State &state) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawn_file_actions_addchdir_np(&actions, "/");
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const char *path = getenv("PATH");
    std::string entry = std::string("PATH=") + (path != nullptr ? path : "");
    char *env[] = {entry.data(), nullptr};
    for (auto _ : state) {
        if (!SpawnAndWait(&actions, &attr, env)) {
            state.SkipWithError("posix_spawn failed");
            break;
        }
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
}

}  // namespace

BENCHMARK(BM_PosixSpawnWait)->UseRealTime();
BENCHMARK(BM_PosixSpawnSameSetupWait)->UseRealTime();
BENCHMARK(BM_QLIBCProcExec)->UseRealTime();
