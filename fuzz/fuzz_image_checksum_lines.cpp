// Fuzzes the collection of an image's lines from an update's checksum file with
// arbitrary text. Each line collected is a whole line of the text, in order, that differs
// from it only in the case of its name, or, for the vendor image listed as "vender", in
// that name; every collected line ends with a newline and names the image as the boot
// partition does.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "boot/flash.h"

namespace {

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) {
            stop = text.size();
        }
        lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
    }
    return lines;
}

// The collected lines must be found among the text's lines, in order.
void Check(const std::string &text, const UPDT_BOOT_IMAGE &image, bool sameNames) {
    std::string sums = "kept\n";
    const int found = UPDTImageChecksumLines(text, image, &sums);
    if (sums.compare(0, 5, "kept\n") != 0 || sums.back() != '\n') {
        std::abort();
    }
    const std::vector<std::string> collected = Lines(sums.substr(5));
    if (static_cast<int>(collected.size()) != found) {
        std::abort();
    }
    const std::vector<std::string> source = Lines(text);
    size_t next = 0;
    for (const std::string &line : collected) {
        if (line.find(image.bootName) == std::string::npos) {
            std::abort();
        }
        while (next < source.size() &&
               (sameNames ? strcasecmp(source[next].c_str(), line.c_str()) != 0
                          : source[next].size() != line.size())) {
            ++next;
        }
        if (next == source.size()) {
            std::abort();
        }
        ++next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find('\0') != std::string::npos) {
        return 0;
    }
    Check(text, kBootImageTemplate[0], true);   // "zImage"
    Check(text, kBootImageTemplate[2], false);  // "vendor", listed as "vender" too
    return 0;
}
