// Reading one key of a 300-line configuration file: QLIBCFileGetKeyValue
// against a plain std::getline scan that finds the same key, side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/keyvalue/keyvalue.h"

namespace {

constexpr int kLines = 300;

struct ConfFile {
    std::string dir;
    std::string path;
    ConfFile() {
        char pattern[] = "/tmp/benchkv.XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            abort();
        }
        dir = pattern;
        path = dir + "/kestinfo.conf";
        std::ofstream out(path);
        for (int i = 0; i < kLines; ++i) {
            if (i % 25 == 0) {
                out << "# settings group " << i / 25 << "\n";
            } else {
                out << "setting_name_" << i << "=\"value of setting " << i << "\"\n";
            }
        }
    }
    ~ConfFile() { std::filesystem::remove_all(dir); }
};

const ConfFile &File() {
    static ConfFile file;
    return file;
}

// The key near the end, so that both scans read almost the whole file.
const char kKey[] = "setting_name_298";
const char kValue[] = "value of setting 298";

void BM_QLIBCFileGetKeyValue(benchmark::State &state) {
    const std::string &path = File().path;
    char value[256];
    for (auto _ : state) {
        int result = QLIBCFileGetKeyValue(path.c_str(), kKey, value, sizeof value, 0);
        if (result != sizeof kValue || strcmp(value, kValue) != 0) {
            state.SkipWithError("wrong value");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_QLIBCFileGetKeyValue);

// Baseline: the simplest correct-looking reader of the same line.
void BM_GetlineScan(benchmark::State &state) {
    const std::string &path = File().path;
    const std::string prefix = std::string(kKey) + "=";
    std::string value;
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        value.clear();
        while (std::getline(in, line)) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                value = line.substr(prefix.size());
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                    value = value.substr(1, value.size() - 2);
                }
                break;
            }
        }
        if (value != kValue) {
            state.SkipWithError("wrong value");
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_GetlineScan);

}  // namespace
