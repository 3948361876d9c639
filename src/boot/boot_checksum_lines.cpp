#include <strings.h>

#include <string>

#include "boot/flash.h"

namespace {

// Bounds of the third blank-separated word of line (the name of a checksum line).
bool NameField(const std::string &line, size_t *begin, size_t *end) {
    size_t at = 0;
    for (int word = 0; word < 3; ++word) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string::npos) {
            return false;
        }
        *begin = at;
        at = line.find_first_of(" \t", at);
        *end = at == std::string::npos ? line.size() : at;
    }
    return true;
}

}  // namespace

int UPDTImageChecksumLines(const std::string &checksums, const UPDT_BOOT_IMAGE &image,
                           std::string *sums) {
    int found = 0;
    size_t start = 0;
    while (start < checksums.size()) {
        size_t stop = checksums.find('\n', start);
        if (stop == std::string::npos) {
            stop = checksums.size();
        }
        std::string line = checksums.substr(start, stop - start);
        start = stop + 1;
        size_t begin = 0, end = 0;
        if (line.empty() || line[0] == '#' || !NameField(line, &begin, &end)) {
            continue;
        }
        const std::string name = line.substr(begin, end - begin);
        if (strcasecmp(name.c_str(), image.bootName) != 0 &&
            strcasecmp(name.c_str(), image.updateName) != 0) {
            continue;
        }
        *sums += line.replace(begin, end - begin, image.bootName) + "\n";
        ++found;
    }
    return found;
}
