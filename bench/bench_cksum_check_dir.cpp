// cksum_check_dir on a directory of eight images, 200 MiB in all, against its
// floor: the same CRC tool run on each file from a shell loop. Both read the
// files from memory (a tmpfs), so what differs is what the checker adds to the
// tool's runs: the parsing, realpath, the temporary file and the sample.
//
// Needs root: the process enters a private mount namespace with its own /tmp
// and the tests' cksum stand-in bound over "/usr/bin/cksum" (this machine's
// cksum has no "-o 3"). bench/cksum_check_dir.sh runs it and prints the ratio.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/cksum/cksum.h"

namespace {

constexpr const char *kImages = "/tmp/images";
constexpr int kMiB = 1 << 20;
const int kSizesMiB[] = {64, 48, 32, 24, 16, 8, 4, 4};

std::string Name(int i) {
    return "image" + std::to_string(i);
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteImage(const std::string &path, int mebibytes, uint64_t seed) {
    std::vector<uint64_t> block(kMiB / sizeof(uint64_t));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int m = 0; m < mebibytes; ++m) {
        for (uint64_t &word : block) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            word = seed;
        }
        out.write(reinterpret_cast<const char *>(block.data()), kMiB);
    }
    return static_cast<bool>(out);
}

// The images and their checksum file (one line per image, written by the
// archive writer), in a private /tmp. Empty on success, else what failed.
std::string Prepare() {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return "private mount namespace (run as root)";
    }
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=320m") != 0) {
        return "tmpfs on /tmp";
    }
    if (mount(CKSUM_STANDIN, CKSUM_TOOL, nullptr, MS_BIND, nullptr) != 0) {
        return "cksum stand-in over " + std::string(CKSUM_TOOL);
    }
    if (mkdir(kImages, 0755) != 0) {
        return "image directory";
    }
    std::string lines;
    for (int i = 0; i < 8; ++i) {
        const std::string path = std::string(kImages) + "/" + Name(i);
        if (!WriteImage(path, kSizesMiB[i], 0x9E3779B97F4A7C15ull + i) ||
            !UPDTWriteArchiveChecksum(path.c_str())) {
            return "image " + path;
        }
        lines += ReadFile(std::string(kImages) + "/" + CKSUM_FILE_NAME);
    }
    std::ofstream(std::string(kImages) + "/" + CKSUM_FILE_NAME, std::ios::trunc) << lines;
    if (cksum_check_dir(kImages, 0) != 0) {
        return "the images do not pass the checker";
    }
    return "";
}

// CPU time of this process and its reaped children, in milliseconds: on a busy
// machine a steadier measure than the wall clock, and it counts the tool's work.
double CpuMilliseconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage = {};
        getrusage(who, &usage);
        total += usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
                 usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    }
    return total;
}

void SetCpuCounter(benchmark::State &state, double before) {
    state.counters["cpu_ms"] =
        benchmark::Counter((CpuMilliseconds() - before) / static_cast<double>(state.iterations()));
}

const std::string &Prepared() {
    static const std::string failure = Prepare();
    return failure;
}

void BM_CksumCheckDir(benchmark::State &state) {
    if (!Prepared().empty()) {
        state.SkipWithError(Prepared().c_str());
        return;
    }
    const double before = CpuMilliseconds();
    for (auto _ : state) {
        if (cksum_check_dir(kImages, 0) != 0) {
            state.SkipWithError("cksum_check_dir failed");
            break;
        }
    }
    SetCpuCounter(state, before);
    state.SetBytesProcessed(state.iterations() * 200LL * kMiB);
}

void BM_CksumShellLoop(benchmark::State &state) {
    if (!Prepared().empty()) {
        state.SkipWithError(Prepared().c_str());
        return;
    }
    std::string command = std::string("cd ") + kImages + " && for f in";
    for (int i = 0; i < 8; ++i) {
        command += " " + Name(i);
    }
    command += std::string("; do ") + CKSUM_TOOL + " -o 3 \"$f\" || exit 1; done >/dev/null";
    const double before = CpuMilliseconds();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("the shell loop failed");
            break;
        }
    }
    SetCpuCounter(state, before);
    state.SetBytesProcessed(state.iterations() * 200LL * kMiB);
}

}  // namespace

BENCHMARK(BM_CksumCheckDir)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CksumShellLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
