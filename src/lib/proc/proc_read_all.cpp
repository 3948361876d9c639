#define KEST_SRC_NAME "proc_read_all"

#include <cstdio>
#include <string>
#include <utility>

#include "lib/error/error.h"
#include "lib/proc/proc.h"

bool QLIBCProcReadAll(FILE *stream, std::string *text) {
    if (stream == nullptr || text == nullptr) {
        KEST_ERR(ERR_BAD_PARAMETERS);
        return false;
    }
    std::string read;
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0) {
        read.append(chunk, got);
    }
    if (std::ferror(stream)) {
        KEST_ERR(ERR_READ_FAILED);
        return false;
    }
    *text = std::move(read);
    return true;
}
