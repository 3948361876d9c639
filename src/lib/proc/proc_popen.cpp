// The name that this module's log lines and recorded failures carry, fixed for the
// readers of the system log whatever the file is called.
#define KEST_SRC_NAME "proc_popen"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "lib/error/error.h"
#include "lib/proc/proc.h"
#include "lib/proc/proc_internal.h"

namespace {

// The parent's end of every open pipe, newest first. A child walks its copy to
// close the pipes of its older siblings, so that closing a stream really ends
// that pipe.
struct ChildStream {
    FILE *stream;
    pid_t pid;
    int fd;
    ChildStream *next;
};

ChildStream *g_streams = nullptr;
int32_t g_streamsLock = 0;

constexpr int kSpinsBeforeYield = 65536;

void LockStreams() {
    for (;;) {
        for (int i = 0; i < kSpinsBeforeYield; ++i) {
            if (__atomic_exchange_n(&g_streamsLock, 1, __ATOMIC_ACQUIRE) == 0) {
                return;
            }
        }
        sched_yield();
    }
}

void UnlockStreams() {
    __atomic_store_n(&g_streamsLock, 0, __ATOMIC_RELEASE);
}

// A child of any fork may have been made while the lock was held.
void UnlockStreamsInChild() {
    UnlockStreams();
}

[[maybe_unused]] const bool g_forkHandlerRegistered = [] {
    int rc = pthread_atfork(nullptr, nullptr, UnlockStreamsInChild);
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", KEST_SRC_NAME, __LINE__);
        return false;
    }
    return true;
}();

struct PopenMode {
    bool read = false;
    bool write = false;
    char errorOutput = 0;  // 'B', 'E' or 0
    bool keepCloseOnExec = false;
    bool asOwner = false;
};

bool ParseMode(const char *text, PopenMode &mode) {
    for (const char *c = text; *c != '\0'; ++c) {
        switch (*c) {
            case 'r':
                mode.read = true;
                break;
            case 'w':
                mode.write = true;
                break;
            case 'B':
            case 'E':
                mode.errorOutput = *c;
                break;
            case 'e':
                mode.keepCloseOnExec = true;
                break;
            case 'p':
                mode.asOwner = true;
                break;
            default:
                return false;
        }
    }
    return mode.read != mode.write;
}

void PutOn(int fd, int target) {
    if (fd != target) {
        dup2(fd, target);
    } else if (fcntl(fd, F_SETFD, 0) != 0) {
        syslog(LOG_ERR, "%s:%d fcntl failed, %m", KEST_SRC_NAME, __LINE__);
    }
}

[[noreturn]] void RunChild(const char *path, char *const argv[], const PopenMode &mode,
                           int childEnd) {
    bool onPipe[3] = {false, false, false};
    if (mode.read) {
        onPipe[1] = mode.errorOutput != 'E';
        onPipe[2] = mode.errorOutput != 0;
    } else {
        onPipe[0] = true;
    }
    for (int target = 0; target < 3; ++target) {
        if (onPipe[target]) {
            PutOn(childEnd, target);
        }
    }
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        for (int target = 0; target < 3; ++target) {
            if (!onPipe[target]) {
                dup2(null, target);
            }
        }
        if (null > STDERR_FILENO) {
            close(null);
        }
    }
    for (const ChildStream *s = g_streams; s != nullptr; s = s->next) {
        if (s->fd > STDERR_FILENO) {
            close(s->fd);
        }
    }
    if (!mode.asOwner || ResetCredentialsByExecutableNoGuard(path, true)) {
        execv(path, argv);
    }
    _exit(127);
}

void Reap(pid_t pid) {
    (void)proc_detail::WaitRetrying(pid, nullptr);
}

}  // namespace

FILE *QLIBCProcPopenv(const char *path, const char *mode, char *const argv[]) {
    PopenMode parsed;
    if (path == nullptr || mode == nullptr || argv == nullptr || !ParseMode(mode, parsed)) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        KEST_ERR(ERR_SYSTEM);
        return nullptr;
    }
    const int ourEnd = parsed.read ? fds[0] : fds[1];
    const int childEnd = parsed.read ? fds[1] : fds[0];

    auto *record = static_cast<ChildStream *>(calloc(1, sizeof(ChildStream)));
    if (record == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        close(fds[0]);
        close(fds[1]);
        return nullptr;
    }

    // Held across the fork so that the child's copy of the registry is whole.
    LockStreams();
    pid_t pid = fork();
    if (pid == 0) {
        RunChild(path, argv, parsed, childEnd);
    }
    record->pid = pid;
    UnlockStreams();

    close(childEnd);
    if (pid < 0) {
        KEST_ERR(ERR_FORK_FAILED);
        close(ourEnd);
        free(record);
        return nullptr;
    }
    // Without "e" the end stays open in programs started later, as popen's does.
    if (!parsed.keepCloseOnExec && fcntl(ourEnd, F_SETFD, 0) != 0) {
        syslog(LOG_ERR, "%s:%d fcntl failed, %m", KEST_SRC_NAME, __LINE__);
    }
    FILE *stream = fdopen(ourEnd, parsed.read ? "r" : "w");
    if (stream == nullptr) {
        KEST_ERR(ERR_OPEN_FAILED);
        close(ourEnd);  // the child sees end of file or a broken pipe, and is reaped
        free(record);
        Reap(pid);
        return nullptr;
    }
    record->stream = stream;
    record->fd = ourEnd;
    LockStreams();
    record->next = g_streams;
    g_streams = record;
    UnlockStreams();
    return stream;
}

FILE *QLIBCProcPopen(const char *path, const char *mode, ...) {
    if (path == nullptr || mode == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return nullptr;
    }
    va_list args;
    va_start(args, mode);
    char **argv = proc_detail::BuildArgv(path, args);
    va_end(args);
    if (argv == nullptr) {
        KEST_ERR(ERR_OUT_OF_MEMORY);
        return nullptr;
    }

    FILE *stream = QLIBCProcPopenv(path, mode, argv);
    free(argv);
    return stream;
}

int QLIBCProcPclose(FILE *stream) {
    if (stream == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    pid_t pid = -1;
    LockStreams();
    for (ChildStream **link = &g_streams; *link != nullptr; link = &(*link)->next) {
        ChildStream *record = *link;
        if (record->stream == stream) {
            fclose(stream);
            *link = record->next;
            pid = record->pid;
            free(record);
            break;
        }
    }
    UnlockStreams();
    if (pid < 0) {
        KEST_ERR(ERR_NOT_CHILD_STREAM);
        return -1;
    }

    int status = 0;
    if (proc_detail::WaitRetrying(pid, &status) < 0) {
        if (errno == ECHILD) {
            return 0;
        }
        KEST_ERR(ERR_NOT_CHILD_STREAM);
        return -1;
    }
    return status;
}
