// SzHash against std::unordered_map<std::string, std::string> on 10,000 keys
// shaped like configuration keys and values.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "lib/list/list.h"

namespace {

constexpr int kKeys = 10000;

struct Pairs {
    std::vector<std::string> keys;
    std::vector<std::string> values;
    Pairs() {
        for (int i = 0; i < kKeys; ++i) {
            keys.push_back("service_option_" + std::to_string(i));
            values.push_back("value-" + std::to_string(i * 7919));
        }
    }
};

const Pairs &Data() {
    static const Pairs pairs;
    return pairs;
}

void BM_SzHashSet(benchmark::State &state) {
    const Pairs &pairs = Data();
    for (auto _ : state) {
        SzHash *hash = QLIBCSzHashAlloc(0);
        for (int i = 0; i < kKeys; ++i) {
            if (QLIBCSzHashSetValue(&hash, pairs.keys[i].c_str(), pairs.values[i].c_str()) < 0) {
                state.SkipWithError("set failed");
            }
        }
        benchmark::DoNotOptimize(hash->count);
        QLIBCSzHashFree(hash);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_SzHashSet);

void BM_UnorderedMapSet(benchmark::State &state) {
    const Pairs &pairs = Data();
    for (auto _ : state) {
        std::unordered_map<std::string, std::string> map;
        for (int i = 0; i < kKeys; ++i) {
            map[pairs.keys[i]] = pairs.values[i];
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UnorderedMapSet);

void BM_SzHashGet(benchmark::State &state) {
    const Pairs &pairs = Data();
    SzHash *hash = QLIBCSzHashAlloc(0);
    for (int i = 0; i < kKeys; ++i) {
        (void)QLIBCSzHashSetValue(&hash, pairs.keys[i].c_str(), pairs.values[i].c_str());
    }
    for (auto _ : state) {
        size_t total = 0;
        for (int i = 0; i < kKeys; ++i) {
            total += QLIBCSzHashGetValue(hash, pairs.keys[i].c_str())[0];
        }
        benchmark::DoNotOptimize(total);
    }
    QLIBCSzHashFree(hash);
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_SzHashGet);

void BM_UnorderedMapGet(benchmark::State &state) {
    const Pairs &pairs = Data();
    std::unordered_map<std::string, std::string> map;
    for (int i = 0; i < kKeys; ++i) {
        map[pairs.keys[i]] = pairs.values[i];
    }
    for (auto _ : state) {
        size_t total = 0;
        for (int i = 0; i < kKeys; ++i) {
            total += map.find(pairs.keys[i])->second[0];
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}
BENCHMARK(BM_UnorderedMapGet);

}  // namespace
