#include <cstdint>
#include <cstdio>
#include <cstring>

#include "boot/factory.h"
#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

int UPDTGetHwVersion(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
        return -1;
    }
    const FileHandle file(std::fopen(kHwVersionPath, "re"));
    if (!file) {
        return -1;
    }
    std::memset(buffer, 0, size);
    if (QLIBCProcFgets(buffer, static_cast<int>(size), file.get()) == nullptr) {
        return -1;
    }
    if (char *suffix = std::strstr(buffer, "-j"); suffix != nullptr) {
        *suffix = '\0';
    }
    return 0;
}
