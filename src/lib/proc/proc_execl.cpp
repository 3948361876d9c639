// The name that this module's log lines and recorded failures carry, fixed for the
// readers of the system log whatever the file is called.
#define KEST_SRC_NAME "proc_execl"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "lib/error/error.h"
#include "lib/proc/proc.h"
#include "lib/proc/proc_internal.h"

namespace {

// The exit code of a program that could not be run.
constexpr int kExecFailedCode = 255;

// A SIGCHLD action that reaps children by itself (SA_NOCLDWAIT, or the signal
// ignored) would leave nothing to wait for, so it is lifted while we run.
struct ReapingGuard {
    bool liftedNoCldWait = false;
    bool liftedIgnore = false;
    struct sigaction ignored {};

    ReapingGuard() {
        struct sigaction current {};
        if (sigaction(SIGCHLD, nullptr, &current) != 0) {
            return;
        }
        if (current.sa_handler == SIG_IGN) {
            ignored = current;
            struct sigaction dfl = current;
            dfl.sa_handler = SIG_DFL;
            dfl.sa_flags &= ~SA_NOCLDWAIT;
            liftedIgnore = sigaction(SIGCHLD, &dfl, nullptr) == 0;
        } else if (current.sa_flags & SA_NOCLDWAIT) {
            current.sa_flags &= ~SA_NOCLDWAIT;
            liftedNoCldWait = sigaction(SIGCHLD, &current, nullptr) == 0;
        }
    }
    ~ReapingGuard() {
        if (liftedIgnore) {
            sigaction(SIGCHLD, &ignored, nullptr);
        } else if (liftedNoCldWait) {
            struct sigaction current {};
            if (sigaction(SIGCHLD, nullptr, &current) == 0) {
                current.sa_flags |= SA_NOCLDWAIT;
                sigaction(SIGCHLD, &current, nullptr);
            }
        }
    }
    ReapingGuard(const ReapingGuard &) = delete;
    ReapingGuard &operator=(const ReapingGuard &) = delete;
};

int WaitExitCode(pid_t pid) {
    int status = 0;
    if (proc_detail::WaitRetrying(pid, &status) < 0) {
        return errno == ECHILD ? 0 : -1;  // ECHILD: reaped by someone else
    }
    if (!WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// The flags that posix_spawn can carry out itself. Its child shares our memory
// until the exec instead of copying it, which makes a run about twice as fast.
// Lock files are opened close-on-exec, so the child drops them at the exec
// just as the fork path's lock release would.
constexpr int kSpawnableFlags = QLIBC_PROC_FORK_NULL_STDIO | QLIBC_PROC_FORK_CLOSE_LOCKS |
                                QLIBC_PROC_FORK_CLOSE_FDS | QLIBC_PROC_FORK_PATH_ONLY |
                                QLIBC_PROC_FORK_CHDIR_ROOT | QLIBC_PROC_FORK_SETSID |
                                QLIBC_PROC_FORK_RESET_NICE;

bool CanSpawn(int flags) {
    if (flags & ~kSpawnableFlags) {
        return false;
    }
    if (flags & QLIBC_PROC_FORK_RESET_NICE) {
        // posix_spawn cannot change the nice value: only a no-op reset will do.
        errno = 0;
        int nice = getpriority(PRIO_PROCESS, 0);
        if (nice != 0 || errno != 0) {
            return false;
        }
    }
    return true;
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actionsReady = false;
    bool attrReady = false;
    char *pathEntry = nullptr;
    char *env[2] = {nullptr, nullptr};

    ~SpawnSetup() {
        if (actionsReady) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attrReady) {
            posix_spawnattr_destroy(&attr);
        }
        free(pathEntry);
    }
    bool Prepare(int flags) {
        actionsReady = posix_spawn_file_actions_init(&actions) == 0;
        attrReady = posix_spawnattr_init(&attr) == 0;
        if (!actionsReady || !attrReady) {
            return false;
        }
        if ((flags & QLIBC_PROC_FORK_PATH_ONLY) && getenv("PATH") != nullptr) {
            if (asprintf(&pathEntry, "PATH=%s", getenv("PATH")) < 0) {
                pathEntry = nullptr;
                return false;
            }
            env[0] = pathEntry;
        }
        if ((flags & QLIBC_PROC_FORK_NULL_STDIO) &&
            (posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDWR, 0) !=
                 0 ||
             posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO) != 0 ||
             posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO) != 0)) {
            return false;
        }
        if ((flags & QLIBC_PROC_FORK_CLOSE_FDS) &&
            posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
            return false;
        }
        if ((flags & QLIBC_PROC_FORK_SETSID) &&
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) != 0) {
            return false;
        }
        if ((flags & QLIBC_PROC_FORK_CHDIR_ROOT) &&
            posix_spawn_file_actions_addchdir_np(&actions, "/") != 0) {
            return false;
        }
        return true;
    }
};

// The child's pid, or -1 when posix_spawn could not run it; the fork path then
// retries and reports the failure the usual way.
pid_t Spawn(const char *path, int flags, char **argv) {
    SpawnSetup setup;
    if (!setup.Prepare(flags)) {
        return -1;
    }
    char **env = (flags & QLIBC_PROC_FORK_PATH_ONLY) ? setup.env : environ;
    fflush(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path, &setup.actions, &setup.attr, argv, env) != 0) {
        return -1;
    }
    return pid;
}

int RunAndWait(const char *path, int flags, char **argv) {
    ReapingGuard guard;
    if (CanSpawn(flags)) {
        pid_t pid = Spawn(path, flags, argv);
        if (pid > 0) {
            return WaitExitCode(pid);
        }
    }
    pid_t pid = QLIBCProcFork(flags);
    if (pid == 0) {
        if (!(flags & QLIBC_PROC_FORK_AS_OWNER) ||
            ResetCredentialsByExecutableNoGuard(path, true)) {
            execv(path, argv);
        }
        _exit(kExecFailedCode);
    }
    if (pid < 0) {
        return -1;
    }
    return WaitExitCode(pid);
}

}  // namespace

int QLIBCProcExecl(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    char **argv = proc_detail::BuildArgv(path, args);
    va_end(args);

    if (argv == nullptr) {
        return kExecFailedCode;  // what the child would have reported
    }
    int result = RunAndWait(path, flags, argv);
    free(argv);
    if (result == -1) {
        KEST_ERR(ERR_EXEC_FAILED);
    }
    return result;
}

int QLIBCProcExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
                  const char *arg4) {
    return QLIBCProcExecl(path, QLIBC_PROC_FORK_DEFAULT, arg1, arg2, arg3, arg4, nullptr);
}
