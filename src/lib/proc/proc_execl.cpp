#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "lib/error/error.h"
#include "lib/proc/proc.h"

namespace {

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

// {path, arguments up to the first null, null}, built before the fork.
char **BuildArgv(const char *path, va_list args) {
    va_list counting;
    va_copy(counting, args);
    size_t count = 0;
    while (va_arg(counting, const char *) != nullptr) {
        ++count;
    }
    va_end(counting);

    char **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
    if (argv == nullptr) {
        return nullptr;
    }
    argv[0] = const_cast<char *>(path);
    for (size_t i = 1; i <= count; ++i) {
        argv[i] = const_cast<char *>(va_arg(args, const char *));
    }
    return argv;
}

int WaitExitCode(pid_t pid) {
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        return errno == ECHILD ? 0 : -1;  // ECHILD: reaped by someone else
    }
    if (!WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

int RunAndWait(const char *path, int flags, char **argv) {
    ReapingGuard guard;
    pid_t pid = QLIBCProcFork(flags);
    if (pid == 0) {
        if (!(flags & QLIBC_PROC_FORK_AS_OWNER) ||
            ResetCredentialsByExecutableNoGuard(path, true)) {
            execv(path, argv);
        }
        _exit(255);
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
    char **argv = BuildArgv(path, args);
    va_end(args);

    int result = -1;
    if (argv != nullptr) {
        result = RunAndWait(path, flags, argv);
        free(argv);
    }
    if (result == -1) {
        KEST_ERR(ERR_EXEC_FAILED);
    }
    return result;
}

int QLIBCProcExec(const char *path, const char *arg1, const char *arg2, const char *arg3,
                  const char *arg4) {
    return QLIBCProcExecl(path, QLIBC_PROC_FORK_DEFAULT, arg1, arg2, arg3, arg4, nullptr);
}
