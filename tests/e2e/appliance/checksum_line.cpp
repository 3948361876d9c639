// Lines of an image directory's checksum file, computed as the appliance's tools do:
// the CRC and length that "cksum -o 3" prints, then the sample key and sample sum.
#include <cstdio>

#include "scene_layout.h"

namespace appliance {

unsigned Crc32(const std::string &data) {
    unsigned crc = 0xFFFFFFFFu;
    for (const unsigned char c : data) {
        crc ^= c;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

std::string ChecksumLine(const std::string &name, const std::string &content, long long offset) {
    const long long size = static_cast<long long>(content.size());
    long long sum = 0;
    long long at = offset;
    if (size == 0) {
        sum = 2767;
        at = 0;
    } else {
        // The sampler reads four bytes that end inside the file.
        if (at + 3 >= size) {
            at = at > 3 ? at - 4 : (size >= 4 ? size - 4 : 0);
        }
        for (long long i = at; i < at + 4 && i < size; ++i) {
            sum += static_cast<unsigned char>(content[static_cast<size_t>(i)]);
        }
    }
    char line[512];
    std::snprintf(line, sizeof line, "%u %lld %s %lld %lld\n", Crc32(content), size, name.c_str(),
                  size + at, sum);
    return line;
}

std::string ChecksumFile(const std::vector<ChecksumEntry> &entries) {
    std::string lines;
    for (const ChecksumEntry &entry : entries) {
        lines += ChecksumLine(entry.name, entry.content, entry.offset);
    }
    return lines;
}

}  // namespace appliance
