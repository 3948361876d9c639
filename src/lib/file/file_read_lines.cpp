#include <cstdio>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"

namespace {}  // namespace

int QLIBCFileReadLines(const char *path, SzList **list) {
    if (path == nullptr || list == nullptr || *list == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    FileHandle file(std::fopen(path, "re"));
    if (file == nullptr) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    char line[1024];
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        if (QLIBCSzListPush(list, line) < 0) {
            return -1;
        }
    }
    return std::ferror(file.get()) ? -1 : 0;
}
