// The name that this module's log lines and recorded failures carry, fixed for the
// readers of the system log whatever the file is called.
#define KEST_SRC_NAME "proc_fork"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/proc/proc.h"
#include "lib/proc/proc_internal.h"

namespace {

// Everything the child needs is prepared before the fork, so that the child's
// own steps are plain system calls.
struct ChildPlan {
    int flags = 0;
    char **pathOnlyEnv = nullptr;  // {"PATH=...", null} or {null}; null if not built
    long openMax = 0;
};

bool BuildPathOnlyEnv(ChildPlan &plan) {
    const char *path = getenv("PATH");
    plan.pathOnlyEnv = static_cast<char **>(calloc(2, sizeof(char *)));
    if (plan.pathOnlyEnv == nullptr) {
        return false;
    }
    if (path != nullptr) {
        size_t size = strlen("PATH=") + strlen(path) + 1;
        char *entry = static_cast<char *>(malloc(size));
        if (entry == nullptr) {
            free(plan.pathOnlyEnv);
            plan.pathOnlyEnv = nullptr;
            return false;
        }
        snprintf(entry, size, "PATH=%s", path);
        plan.pathOnlyEnv[0] = entry;
    }
    return true;
}

void FreePlan(ChildPlan &plan) {
    if (plan.pathOnlyEnv != nullptr) {
        free(plan.pathOnlyEnv[0]);
        free(plan.pathOnlyEnv);
        plan.pathOnlyEnv = nullptr;
    }
}

void TrimEnvironment(const ChildPlan &plan) {
    if (plan.pathOnlyEnv != nullptr) {
        environ = plan.pathOnlyEnv;
        return;
    }
    // The environment could not be prepared in the parent: do it the slow way.
    const char *path = getenv("PATH");
    char *kept = path != nullptr ? strdup(path) : nullptr;
    clearenv();
    if (kept != nullptr) {
        setenv("PATH", kept, 1);
    }
}

void NullStdio() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
        return;
    }
    dup2(fd, STDIN_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    if (fd > STDERR_FILENO) {
        close(fd);
    }
}

void CloseFromThree(long limit) {
    if (limit <= 3) {
        return;
    }
    if (close_range(3, static_cast<unsigned>(limit - 1), 0) == 0) {
        return;
    }
    for (long fd = 3; fd < limit; ++fd) {
        close(static_cast<int>(fd));
    }
}

void Detach() {
    pid_t pid = fork();
    if (pid < 0) {
        syslog(LOG_ERR, "%s:%d Failed to fork(). errno=[%d/%m]", KEST_SRC_NAME, __LINE__, errno);
        _exit(255);
    }
    if (pid > 0) {
        _exit(0);
    }
    usleep(1);
}

void RunChildSteps(const ChildPlan &plan) {
    const int flags = plan.flags;
    if (flags & QLIBC_PROC_FORK_RESET_NICE) {
        setpriority(PRIO_PROCESS, 0, 0);
    }
    if (flags & QLIBC_PROC_FORK_PATH_ONLY) {
        TrimEnvironment(plan);
    }
    if (flags & (QLIBC_PROC_FORK_CLOSE_LOCKS | QLIBC_PROC_FORK_CLOSE_FDS)) {
        (void)QLIBCFileLockCloseAll();
    }
    if (flags & QLIBC_PROC_FORK_NULL_STDIO) {
        NullStdio();
    }
    if (flags & QLIBC_PROC_FORK_CLOSE_FDS) {
        CloseFromThree(plan.openMax);
    }
    if (flags & QLIBC_PROC_FORK_DETACH) {
        Detach();
    }
    if (flags & QLIBC_PROC_FORK_SETSID) {
        setsid();
    }
    if (flags & QLIBC_PROC_FORK_CHDIR_ROOT) {
        if (chdir("/") != 0) {
            // Nothing to report to: the child carries on where it is.
        }
    }
}

// The intermediate child of a detaching fork exits at once; 1 when it did so
// cleanly (or was reaped by someone else), -1 otherwise.
int WaitIntermediate(pid_t pid) {
    int status = 0;
    if (proc_detail::WaitRetrying(pid, &status) < 0) {
        return errno == ECHILD ? 1 : -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : -1;
}

}  // namespace

pid_t QLIBCProcFork(int flags) {
    ChildPlan plan;
    plan.flags = flags;
    if (flags & QLIBC_PROC_FORK_PATH_ONLY) {
        (void)BuildPathOnlyEnv(plan);  // on failure the child trims it itself
    }
    if (flags & QLIBC_PROC_FORK_CLOSE_FDS) {
        plan.openMax = sysconf(_SC_OPEN_MAX);
    }

    // Buffered output would otherwise be written by both processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        FreePlan(plan);
        KEST_ERR(ERR_FORK_FAILED);
        return -1;
    }
    if (pid == 0) {
        RunChildSteps(plan);
        return 0;
    }
    FreePlan(plan);
    if (flags & QLIBC_PROC_FORK_DETACH) {
        return WaitIntermediate(pid);
    }
    return pid;
}
