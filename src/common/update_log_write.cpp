#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/report.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"

void UPDTLogWrite(const char *message) {
    if (message == nullptr) {
        return;
    }
    const size_t size = std::strlen(message) + 24;
    TextHandle line(static_cast<char *>(std::malloc(size)));
    if (!line) {
        return;
    }
    char stamp[64] = {};
    const time_t now = std::time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) != nullptr) {
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
    }
    std::snprintf(line.get(), size, "%s\t%s", stamp, message);
    (void)QLIBCErrorLogSet(kUpdateLogPath, line.get());
}
