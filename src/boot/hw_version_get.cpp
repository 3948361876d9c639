#include <cstdio>
#include <cstring>
#include <memory>

#include "boot/factory.h"
#include "lib/proc/proc.h"

namespace {

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

}  // namespace

int UPDTGetHwVersion(char *buffer, size_t size) {
    if (buffer == nullptr || size == 0 || size > static_cast<size_t>(INT32_MAX)) {
        return -1;
    }
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(kHwVersionPath, "re"));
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
