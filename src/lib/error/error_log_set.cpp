#include <unistd.h>

#include <cstdio>

#include "lib/error/error.h"

int QLIBCErrorLogSet(const char *path, const char *text) {
    if (path == nullptr || text == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FILE *log = std::fopen(path, "a+");
    if (log == nullptr) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if (std::fputs(text, log) == EOF || std::fputs("\n", log) == EOF) {
        KEST_ERR(ERR_WRITE_FAILED);
        std::fclose(log);
        return -1;
    }
    // The line must survive the reboot that ends an update; failures here are not reported.
    std::fflush(log);
    fsync(fileno(log));
    std::fclose(log);
    return 0;
}
