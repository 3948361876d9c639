#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "lib/error/error.h"
#include "lib/file/file.h"

namespace {

struct FILE_LOCK_ENTRY {
    FILE *stream;
    const char *path;
    uint32_t bit;
    int32_t holdCount;
    int32_t mode;
};

constexpr int kLockCount = 28;
constexpr int kStepMs = 10;
constexpr int kRetryMs = 50;

// Table order is the order in which a request takes its locks, so every
// program that asks for several locks at once takes them in the same order.
// Each thread starts from this template; the end entry has bit 0.
thread_local FILE_LOCK_ENTRY lockTable[kLockCount + 1] = {
    {nullptr, "/run/kestsdk/lock/lock_kestinfo", 0x800, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_pw", 0x10, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_gr", 0x20, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_rc", 0x80, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_host", 0x100, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_smb", 0x40, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_exports", 0x200, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_nw", 0x400, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_apple", 0x1000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_snmp", 0x2000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_win", 0x4000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_tapebkp", 0x8000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_connect", 0x10000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_usbidmap", 0x20000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_duseruid", 0x40000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_dusergid", 0x80000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_fstab", 0x100000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_hotswap", 0x200000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_space", 0x400000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_ttys1", 0x800000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_srvmgr", 0x1000000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_kestmount", 0x2000000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_lunbkptask", 0x4000000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_lunbkp_env", 0x8000000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_pkg", 0x10000000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_ftp_currlog", 0x20000000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_sshd_refernce", 0x40000000, 0, 0},
    {nullptr, "/run/kestsdk/lock/lock_sftp_currlog", 0x80000000, 0, 0},
    {nullptr, nullptr, 0, 0, 0},
};

bool ValidMode(int mode) {
    return mode == FILE_LOCK_SH || mode == FILE_LOCK_EX || mode == FILE_LOCK_SH_NB ||
           mode == FILE_LOCK_EX_NB;
}

// A hold that is shared cannot answer an exclusive request: flock would have
// to convert the lock, and a conversion is not atomic.
bool IsUpgrade(int heldMode, int wantedMode) {
    return (heldMode & FILE_LOCK_SH) != 0 && (wantedMode & FILE_LOCK_EX) != 0;
}

enum class Attempt { kTaken, kBusy, kRefused };

// One pass over the table. On anything but kTaken every hold this pass added
// has been given back, so the thread holds what it held before.
Attempt TryOnce(uint32_t wanted, int mode) {
    uint32_t touched = 0;
    uint32_t held = 0;
    for (FILE_LOCK_ENTRY *entry = lockTable; entry->bit != 0; ++entry) {
        if ((wanted & entry->bit) == 0) {
            continue;
        }
        if (entry->stream != nullptr) {
            ++entry->holdCount;
            touched |= entry->bit;
            if (IsUpgrade(entry->mode, mode)) {
                QLIBCFileUnlock(static_cast<int>(touched));
                return Attempt::kRefused;
            }
            held |= entry->bit;
            continue;
        }
        entry->stream = std::fopen(entry->path, "re");
        if (entry->stream == nullptr) {
            break;
        }
        entry->holdCount = 1;
        touched |= entry->bit;
        if (flock(fileno(entry->stream), mode) != 0) {
            break;
        }
        entry->mode = mode;
        held |= entry->bit;
    }
    if (held == wanted) {
        return Attempt::kTaken;
    }
    QLIBCFileUnlock(static_cast<int>(touched));
    return Attempt::kBusy;
}

void CloseAllInChild() {
    QLIBCFileLockCloseAll();
}

// Registered before main so that no child made by fork, by this library or
// by anything else in the process, can keep a lock file of its parent open.
[[maybe_unused]] const bool forkHandlerRegistered = [] {
    int rc = pthread_atfork(nullptr, nullptr, CloseAllInChild);
    if (rc != 0) {
        errno = rc;
        syslog(LOG_ERR, "%s:%d Failed to register fork handler (%m)", KEST_SRC_NAME, __LINE__);
        return false;
    }
    return true;
}();

}  // namespace

int QLIBCFileLockCheckDir() {
    for (const FILE_LOCK_ENTRY *entry = lockTable; entry->bit != 0; ++entry) {
        if (QLIBCFileIsRegular(entry->path)) {
            continue;
        }
        int fd = open(entry->path, O_WRONLY | O_CREAT | O_CLOEXEC, 0444);
        if (fd < 0) {
            KEST_ERR(ERR_OPEN_FAILED);
            return -1;
        }
        // The umask may have taken bits away; every program must be able to read-lock it.
        if (fchmod(fd, 0444) != 0) {
            syslog(LOG_ERR, "%s:%d fchmod failed, %m", KEST_SRC_NAME, __LINE__);
        }
        close(fd);
    }
    return 0;
}

int QLIBCFileLock(int request, int timeout) {
    if (QLIBCFileLockCheckDir() != 0) {
        return -1;
    }
    const uint32_t wanted = static_cast<uint32_t>(request) & ~uint32_t{FILE_LOCK_MODE_MASK};
    const int mode = request & FILE_LOCK_MODE_MASK;
    if (!ValidMode(mode) || timeout < -1) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    const int64_t limit = int64_t{timeout} * (1000 / kStepMs);
    int64_t waited = 0;
    for (;;) {
        switch (TryOnce(wanted, mode)) {
            case Attempt::kTaken:
                return 0;
            case Attempt::kRefused:
                KEST_ERR(ERR_LOCK_FAILED);
                return -1;
            case Attempt::kBusy:
                break;
        }
        if (timeout == 0 || (timeout != -1 && waited > limit)) {
            KEST_ERR(ERR_LOCK_FAILED);
            return -1;
        }
        usleep(kRetryMs * 1000);
        waited += kRetryMs / kStepMs;
    }
}

int QLIBCFileUnlock(int bits) {
    const uint32_t wanted = static_cast<uint32_t>(bits);
    int result = 0;
    for (FILE_LOCK_ENTRY *entry = lockTable; entry->bit != 0; ++entry) {
        if ((wanted & entry->bit) == 0 || entry->stream == nullptr) {
            continue;
        }
        if (entry->holdCount > 1) {
            --entry->holdCount;
            continue;
        }
        if (flock(fileno(entry->stream), LOCK_UN) != 0) {
            KEST_ERR(ERR_UNLOCK_FAILED);
            result = -1;
        }
        if (std::fclose(entry->stream) != 0) {
            result = -1;
        }
        entry->stream = nullptr;
        entry->holdCount = 0;
        entry->mode = 0;
    }
    return result;
}

int QLIBCFileLockCloseAll() {
    int result = 0;
    for (FILE_LOCK_ENTRY *entry = lockTable; entry->bit != 0; ++entry) {
        // No flock here: the lock belongs to the open file that the parent shares.
        if (entry->stream != nullptr && std::fclose(entry->stream) != 0) {
            result = -1;
        }
        entry->stream = nullptr;
        entry->holdCount = 0;
        entry->mode = 0;
    }
    return result;
}
