#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/report.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"

namespace {

constexpr int kLockTries = 21;
constexpr useconds_t kLockPauseMicros = 337;

bool LockExclusive(FILE *file, int wait) {
    const int tries = wait ? kLockTries : 1;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        if (flock(fileno(file), LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (attempt < tries) {
            usleep(kLockPauseMicros);
        }
    }
    return false;
}

}  // namespace

int UPDTStatusFileWrite(const char *path, const char *text, int wait) {
    // No truncation: a shorter record leaves the tail of a longer one. The file
    // lies in "/tmp", where anybody may plant a link or a FIFO at its name; such
    // a thing is replaced by a regular file so that the interface still sees
    // the progress, and a link's target is never written.
    FdHandle fd(QLIBCFileOpenSharedReplace(path, O_RDWR, 0666));
    FileHandle file = StreamFromFd(&fd, "r+");
    if (!file) {
        return -1;
    }
    if (!LockExclusive(file.get(), wait)) {
        return -2;
    }
    const bool written = std::fputs(text, file.get()) != EOF && std::fflush(file.get()) == 0;
    flock(fileno(file.get()), LOCK_UN);
    const bool closed = std::fclose(file.release()) == 0;
    return written && closed ? 0 : -3;
}

void UPDTProgressSet(char stage, int value) {
    char record[24];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, std::min(value, 100));
    (void)UPDTStatusFileWrite(kProgressPath, record, 1);
}
