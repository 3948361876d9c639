#include <syslog.h>

#include <cstdio>
#include <cstring>

#include "lib/conf/conf.h"
#include "lib/conf/conf_internal.h"
#include "lib/error/error.h"
#include "lib/handle/handle.h"

namespace {

KestConfCache vmmVorsa = {0, 0};

}  // namespace

int KESTConfIsVmmVorsaAt(KestConfCache *cache, const char *hwVersionPath) {
    if (cache->answered) {
        return cache->answer;
    }
    // Failures leave the question open so that a later call reads the file again.
    FileHandle file(std::fopen(hwVersionPath, "re"));
    if (file == nullptr) {
        syslog(LOG_ERR, "%s:%d Failed to open file[%s].", KEST_SRC_NAME, __LINE__, hwVersionPath);
        return cache->answer;
    }
    char word[64] = {};
    if (std::fscanf(file.get(), "%63s", word) != 1) {
        syslog(LOG_ERR, "%s:%d Failed to read file[%s].", KEST_SRC_NAME, __LINE__, hwVersionPath);
        return 0;
    }
    cache->answered = 1;
    cache->answer = std::strcmp(word, "VirtualORSA") == 0 ? 1 : 0;
    return cache->answer;
}

int KESTConfIsVmmVorsa() {
    return KESTConfIsVmmVorsaAt(&vmmVorsa, KEST_CONF_HW_VERSION_PATH);
}
