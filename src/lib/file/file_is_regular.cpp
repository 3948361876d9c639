#include <sys/stat.h>

#include "lib/file/file.h"

int QLIBCFileIsRegular(const char *path) {
    struct stat info;
    if (path == nullptr || stat(path, &info) != 0) {
        return 0;
    }
    return S_ISREG(info.st_mode) ? 1 : 0;
}
