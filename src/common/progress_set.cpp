#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "common/report.h"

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
    // "r+" keeps the old content: a shorter record leaves the tail of a longer one.
    FILE *file = std::fopen(path, "r+");
    if (file == nullptr) {
        file = std::fopen(path, "w");
    }
    if (file == nullptr) {
        return -1;
    }
    if (!LockExclusive(file, wait)) {
        std::fclose(file);
        return -2;
    }
    const bool written = std::fputs(text, file) != EOF && std::fflush(file) == 0;
    flock(fileno(file), LOCK_UN);
    const bool closed = std::fclose(file) == 0;
    return written && closed ? 0 : -3;
}

void UPDTProgressSet(char stage, int value) {
    char record[24];
    std::snprintf(record, sizeof record, "%c:%d:      ", stage, std::min(value, 100));
    (void)UPDTStatusFileWrite(kProgressPath, record, 1);
}
