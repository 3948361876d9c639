// SzList against std::vector<std::string> pushing 10,000 texts, short ones
// (package names) and long ones (paths); the argument is the text length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lib/list/list.h"

namespace {

constexpr int kTexts = 10000;

std::vector<std::string> Texts(size_t length) {
    std::vector<std::string> texts;
    for (int i = 0; i < kTexts; ++i) {
        std::string text = "pkg" + std::to_string(i);
        text.resize(length, 'x');
        texts.push_back(text);
    }
    return texts;
}

void BM_SzListPush(benchmark::State &state) {
    const std::vector<std::string> texts = Texts(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        SzList *list = QLIBCSzListAlloc(0);
        for (const std::string &text : texts) {
            if (QLIBCSzListPush(&list, text.c_str()) < 0) {
                state.SkipWithError("push failed");
            }
        }
        benchmark::DoNotOptimize(list->count);
        QLIBCSzListFree(list);
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_SzListPush)->Arg(12)->Arg(40);

void BM_VectorPush(benchmark::State &state) {
    const std::vector<std::string> texts = Texts(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::vector<std::string> list;
        for (const std::string &text : texts) {
            list.push_back(text.c_str());
        }
        benchmark::DoNotOptimize(list.size());
    }
    state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_VectorPush)->Arg(12)->Arg(40);

}  // namespace
