#include <syslog.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "boot/boot.h"
#include "boot/flash.h"
#include "lib/cksum/cksum.h"
#include "lib/error/error.h"

namespace {

// The whole file, or nothing when it cannot be read.
bool ReadWhole(const char *path, std::string *content) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    *content = text.str();
    return file.good() || file.eof();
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
    char path[512];
    std::snprintf(path, sizeof path, "%s/%s", kBootMountPoint, kChecksumFile);
    std::string installed, written;
    if (!ReadWhole(path, &installed) || !ReadWhole(kChecksumCollection, &written) ||
        installed != written) {
        syslog(LOG_ERR, "%s:%d %s is not the checksum file the install wrote", KEST_SRC_NAME,
               __LINE__, path);
        return -1;
    }
    return 0;
}
