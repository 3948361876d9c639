#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "boot/boot.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

namespace {

constexpr int kSemPermissions = 0666;

// One operation on the set's only semaphore. SEM_UNDO hands the flash back
// when a holder dies.
int SemAdd(int semid, short delta) {
    sembuf op = {0, delta, SEM_UNDO};
    return semop(semid, &op, 1);
}

// Writes the one-byte command to the install flag.
bool WriteFlag(int fd, const char *value) {
    return QLIBCProcWrite(fd, value, 1) == 1;
}

}  // namespace

int KESTBootSemGet(int *semid) {
    if (semid == nullptr) {
        return 0;
    }
    int id = semget(kBootSemKey, 1, IPC_CREAT | IPC_EXCL | kSemPermissions);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) != 0) {
            return 0;
        }
        *semid = id;
        return 1;
    }
    if (errno == EEXIST) {
        *semid = semget(kBootSemKey, 1, kSemPermissions);
        return 1;
    }
    return 0;
}

int KESTBootSemSignal() {
    int semid = -1;
    if (!KESTBootSemGet(&semid)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        return 0;
    }
    if (SemAdd(semid, 1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        return 0;
    }
    return 1;
}

int KESTBootLock() {
    int semid = -1;
    if (!KESTBootSemGet(&semid)) {
        syslog(LOG_ERR, "KESTBootSemGet fail\n");
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    if (SemAdd(semid, -1) != 0) {
        syslog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
        syslog(LOG_ERR, "Wait fail");
        return 0;
    }
    const FdHandle flag(open(kInstallFlagPath, O_RDWR | O_CLOEXEC));
    if (!flag) {
        syslog(LOG_ERR, "%s(%d): failed to open %s", KEST_SRC_NAME, __LINE__, kInstallFlagPath);
        KESTBootSemSignal();
        return 0;
    }
    if (!WriteFlag(flag.get(), "1")) {
        syslog(LOG_ERR, "%s(%d): failed to inc refcnt on %s", KEST_SRC_NAME, __LINE__,
               kInstallFlagPath);
        KESTBootSemSignal();
        return 0;
    }
    return 1;
}

int KESTBootUnlock() {
    int lowered = 1;
    {
        const FdHandle flag(open(kInstallFlagPath, O_RDWR | O_CLOEXEC));
        if (!flag) {
            syslog(LOG_ERR, "%s(%d): failed to open %s", KEST_SRC_NAME, __LINE__, kInstallFlagPath);
            lowered = 0;
        } else if (!WriteFlag(flag.get(), "0")) {
            syslog(LOG_ERR, "%s(%d): failed to dec refcnt on %s", KEST_SRC_NAME, __LINE__,
                   kInstallFlagPath);
            lowered = 0;
        }
    }
    if (!KESTBootSemSignal()) {
        syslog(LOG_ERR, "Signal fail");
    }
    return lowered;
}
