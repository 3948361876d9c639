#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/disk/disk.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/path/path.h"
#include "lib/proc/proc.h"

namespace {

constexpr const char *kPartitionTool = "/sbin/sfdisk";
constexpr int kFieldCount = 5;

bool IsSeparator(char c) {
    return c == ' ' || c == '\t';
}

// A whole field as a number; a word such as "Empty" or "-" is no number.
bool ParseNumber(const char *text, size_t length, int base, uint64_t *value) {
    if (length == 0 || length > 20) {
        return false;
    }
    char digits[24];
    std::memcpy(digits, text, length);
    digits[length] = '\0';
    char *end = nullptr;
    *value = std::strtoull(digits, &end, base);
    return end == digits + length && digits[0] != '-' && digits[0] != '+';
}

}  // namespace

int64_t RCPartitionLineParse(const char *line, uint64_t *start, uint64_t *id) {
    if (line == nullptr || start == nullptr || id == nullptr) {
        return -1;
    }
    const char *fields[kFieldCount] = {};
    size_t lengths[kFieldCount] = {};
    const char *cursor = line;
    for (int i = 0; i < kFieldCount; ++i) {
        while (IsSeparator(*cursor)) {
            ++cursor;
        }
        fields[i] = cursor;
        while (*cursor != '\0' && *cursor != '\n' && !IsSeparator(*cursor)) {
            ++cursor;
        }
        lengths[i] = static_cast<size_t>(cursor - fields[i]);
        if (lengths[i] == 0) {
            return -1;
        }
    }
    // The type is only complete when the system name follows it.
    if (!IsSeparator(*cursor)) {
        return -1;
    }
    uint64_t first = 0, size = 0, type = 0;
    if (!ParseNumber(fields[1], lengths[1], 10, &first) ||
        !ParseNumber(fields[3], lengths[3], 10, &size) ||
        !ParseNumber(fields[4], lengths[4], 16, &type) || size > INT64_MAX) {
        return -1;
    }
    *start = first;
    *id = type;
    return static_cast<int64_t>(size);
}

int64_t RCPartitionConfigs(int partNo, const char *disk, uint64_t *start, uint64_t *id) {
    if (partNo <= 0 || disk == nullptr || start == nullptr || id == nullptr) {
        return -1;
    }
    if (std::strncmp(disk, "/dev/", 5) == 0) {
        disk += 5;
    }
    char device[64];
    char option[64];
    // A cut name would read another disk's table.
    if (!QLIBCPathJoin(device, sizeof device, "/dev", disk)) {
        return -1;
    }
    std::snprintf(option, sizeof option, "-N%d", partNo);
    ChildStreamHandle pipe(
        QLIBCProcPopen(kPartitionTool, "r", "-l", "-uS", option, device, nullptr));
    if (!pipe) {
        return -1;
    }
    char line[256];
    if (QLIBCProcFgets(line, sizeof line, pipe.get()) == nullptr) {
        return -1;
    }
    return RCPartitionLineParse(line, start, id);
}
