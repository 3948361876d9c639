#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "lib/error/error.h"
#include "lib/file/file.h"
#include "lib/handle/handle.h"
#include "lib/list/list.h"
#include "lib/path/path.h"

namespace {

bool Wanted(const struct stat &info, int flags) {
    return (S_ISDIR(info.st_mode) && (flags & FILE_ENUM_DIRS) != 0) ||
           (S_ISREG(info.st_mode) && (flags & FILE_ENUM_FILES) != 0);
}

}  // namespace

int QLIBCFileEnumDir(const char *directory, const char *pattern, SzList **list, int flags) {
    if (list == nullptr || *list == nullptr || flags < 0 || directory == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return -1;
    }
    DirHandle dir(opendir(directory));
    if (dir == nullptr) {
        KEST_ERR(ERR_OPEN_FAILED);
        return -1;
    }
    if ((flags & (FILE_ENUM_DIRS | FILE_ENUM_FILES)) == 0) {
        flags |= FILE_ENUM_DIRS | FILE_ENUM_FILES;
    }
    while (const struct dirent *entry = readdir(dir.get())) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        char path[4096];
        // A cut path would name some other file; such an entry is skipped like an unreadable one.
        struct stat info;
        if (!QLIBCPathJoin(path, sizeof path, directory, name) || stat(path, &info) != 0) {
            continue;
        }
        if (!Wanted(info, flags)) {
            continue;
        }
        if (pattern != nullptr && !QLIBCFileLineMatch(name, pattern, flags)) {
            continue;
        }
        (void)QLIBCSzListPush(list, name);
    }
    return (*list)->count;
}
