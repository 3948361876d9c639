#include <array>
#include <cstdio>
#include <cstring>

#include "driver/options.h"

namespace {

// The banner's fixed texts are kept scrambled in the binary, so that they do not
// show up in a plain string search of the program file.
constexpr unsigned char kScrambleKey = 0x5A;

template <size_t N>
struct Scrambled {
    std::array<unsigned char, N> bytes{};
    consteval explicit Scrambled(const char (&text)[N]) {
        for (size_t i = 0; i < N; ++i) {
            bytes[i] = static_cast<unsigned char>(text[i] ^ kScrambleKey ^ (i & 0x1F));
        }
    }
};

template <size_t N>
void PrintUnscrambled(const Scrambled<N> &text) {
    char plain[N];
    for (size_t i = 0; i < N; ++i) {
        plain[i] = static_cast<char>(text.bytes[i] ^ kScrambleKey ^ (i & 0x1F));
    }
    std::fputs(plain, stdout);
}

constexpr Scrambled kBannerHead("Orsa system updater, copyright (c) 2008-");
constexpr Scrambled kBannerTail(" the Orsa developers. All rights reserved.");

constexpr const char *kUsage[] = {
    "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]",
    " -g: for group update",
    " -v: specify an avaible volume for upgrade task.",
    " -x: decompress hda1.tgz to KestUpgrade.tar, default to mv hda1.tgz to KestUpgrade.tar.gz",
    " -d: specify an upd@ter path and check version of system on disk.",
    " -a: check the recover patch is available or not.",
    " -k: execute pre/post hook",
    " -f: update factory partition.",
    " -b: update bios.",
};

}  // namespace

void UPDTPrintHelp() {
    // The build date reads like "Jun 23 2020": its year is the text after the last blank.
    const char *buildDate = __DATE__;
    const char *lastBlank = std::strrchr(buildDate, ' ');
    if (lastBlank != nullptr) {
        PrintUnscrambled(kBannerHead);
        std::fputs(lastBlank + 1, stdout);
        PrintUnscrambled(kBannerTail);
        std::fputs("\n", stdout);
    }
    for (const char *line : kUsage) {
        std::printf("%s\n", line);
    }
    std::fflush(stdout);
}
