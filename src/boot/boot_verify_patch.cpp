#include <syslog.h>

#include <cstdio>
#include <string>

#include "boot/boot.h"
#include "boot/flash.h"
#include "lib/cksum/cksum.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"
#include "lib/proc/proc.h"

namespace {

// The whole file, or false when it cannot be read.
bool ReadWhole(const char *path, std::string *content) {
    const FileHandle file(std::fopen(path, "re"));
    return file && QLIBCProcReadAll(file.get(), content);
}

}  // namespace

int KESTBootVerifyPatch(const char *directory) {
    if (directory == nullptr || directory[0] == '\0') {
        return -1;
    }
    if (cksum_check_dir(directory, 0) != CKSUM_OK) {
        syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "KESTBootVerifyPatch", __LINE__);
        return -1;
    }
    return 0;
}

int UPDTVerifyInstalledChecksums() {
    std::string installed, written;
    if (!ReadWhole(kBootChecksumPath, &installed) || !ReadWhole(kChecksumCollection, &written) ||
        installed != written) {
        syslog(LOG_ERR, "%s:%d %s is not the checksum file the install wrote", KEST_SRC_NAME,
               __LINE__, kBootChecksumPath);
        return -1;
    }
    return 0;
}
