// Stand-in for the appliance's "cksum -o 3", which this machine's cksum does not
// know: prints "CRC LENGTH NAME" for each named file (CRC-32 as zlib computes it,
// in decimal), or "CRC LENGTH" for standard input. Tests and benchmarks bind it
// over "/usr/bin/cksum" in a private mount namespace.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Eight tables, eight bytes a step: fast enough that the tool is not what a
// benchmark of its callers measures.
std::array<std::array<uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<uint32_t, 256>, 8> tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        tables[0][i] = crc;
    }
    for (uint32_t i = 0; i < 256; ++i) {
        for (int t = 1; t < 8; ++t) {
            tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xFF];
        }
    }
    return tables;
}

const auto kTables = MakeTables();

uint32_t Update(uint32_t crc, const unsigned char *p, size_t n) {
    while (n >= 8) {
        uint32_t low;
        uint32_t high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= crc;
        crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
              kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^ kTables[3][high & 0xFF] ^
              kTables[2][(high >> 8) & 0xFF] ^ kTables[1][(high >> 16) & 0xFF] ^
              kTables[0][high >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p++) & 0xFF];
    }
    return crc;
}

bool Sum(int fd, uint32_t *crc, unsigned long long *length) {
    static unsigned char buffer[1 << 17];
    uint32_t state = 0xFFFFFFFFu;
    *length = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;
        }
        state = Update(state, buffer, static_cast<size_t>(got));
        *length += static_cast<unsigned long long>(got);
    }
    *crc = ~state;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || std::strcmp(argv[1], "-o") != 0 || std::strcmp(argv[2], "3") != 0) {
        std::fprintf(stderr, "cksum stand-in: only -o 3 is known\n");
        return 2;
    }
    uint32_t crc = 0;
    unsigned long long length = 0;
    if (argc == 3) {
        if (!Sum(STDIN_FILENO, &crc, &length)) {
            return 1;
        }
        std::printf("%u %llu\n", crc, length);
        return 0;
    }
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
        const bool summed = fd >= 0 && Sum(fd, &crc, &length);
        const int error = errno;
        if (fd >= 0) {
            close(fd);
        }
        if (!summed) {
            std::fprintf(stderr, "cksum: %s: %s\n", argv[i], std::strerror(error));
            status = 1;
            continue;
        }
        std::printf("%u %llu %s\n", crc, length, argv[i]);
    }
    return status;
}
