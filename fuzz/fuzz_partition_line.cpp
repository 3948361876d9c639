// Fuzzes the reader of the partition tool's line with arbitrary text. A line it accepts
// must give the same start, type and size when the values it found are printed again in
// the tool's own form and read back; a line it refuses leaves the outputs alone.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/disk/disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string line(reinterpret_cast<const char *>(data), size);
    uint64_t start = 7, id = 9;
    const int64_t sectors = RCPartitionLineParse(line.c_str(), &start, &id);
    if (sectors < 0) {
        if (sectors != -1 || start != 7 || id != 9) {
            std::abort();
        }
        return 0;
    }
    char again[160];
    std::snprintf(again, sizeof again, "/dev/sda1 %" PRIu64 " - %" PRId64 " %" PRIx64 " Linux\n",
                  start, sectors, id);
    uint64_t start2 = 0, id2 = 0;
    if (RCPartitionLineParse(again, &start2, &id2) != sectors || start2 != start || id2 != id) {
        std::abort();
    }
    return 0;
}
