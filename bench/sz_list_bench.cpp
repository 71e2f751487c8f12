// Appending many short strings: the one-block string list against
// std::vector<std::string> doing the same appends in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/sz_list.h"

namespace {

constexpr int kMillion = 1000000;

// Names such as "entry-123456": short enough for the string's inline buffer.
const std::vector<std::string>& Inputs() {
    static const std::vector<std::string> inputs = [] {
        std::vector<std::string> texts;
        texts.reserve(kMillion);
        char text[32];
        for (int i = 0; i < kMillion; ++i) {
            snprintf(text, sizeof(text), "entry-%d", i);
            texts.emplace_back(text);
        }
        return texts;
    }();
    return inputs;
}

// Appends the first n inputs to a new list; returns the number of expansions,
// or -1 when an append failed.
int AppendToList(int n) {
    const std::vector<std::string>& inputs = Inputs();
    SzList list;
    int expansions = 0;
    int capacity = list.get()->capacity;
    for (int i = 0; i < n; ++i) {
        if (VLIBCSzListAppend(list.address(), inputs[static_cast<size_t>(i)].c_str()) < 0) {
            return -1;
        }
        if (list.get()->capacity != capacity) {
            capacity = list.get()->capacity;
            ++expansions;
        }
    }
    benchmark::DoNotOptimize(list.get());
    return expansions;
}

void AppendToVector(int n) {
    const std::vector<std::string>& inputs = Inputs();
    std::vector<std::string> texts;
    for (int i = 0; i < n; ++i) texts.emplace_back(inputs[static_cast<size_t>(i)].c_str());
    benchmark::DoNotOptimize(texts.data());
}

benchmark::Counter PerAppend(int n) {
    return benchmark::Counter(
        n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_SzListAppend(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    int expansions = 0;
    for (auto _ : state) {
        expansions = AppendToList(n);
        if (expansions < 0) {
            state.SkipWithError("append failed");
            return;
        }
    }
    state.counters["per_append"] = PerAppend(n);
    state.counters["expansions"] = expansions;
}

void BM_VectorAppend(benchmark::State& state) {
    int n = static_cast<int>(state.range(0));
    for (auto _ : state) AppendToVector(n);
    state.counters["per_append"] = PerAppend(n);
}

// Both containers in every iteration, one after the other, so that both meet
// the same machine load and the same state of the C library's heap (whose
// trimming after a large free makes the next run fault its pages in again,
// which favours whichever benchmark happens to run second).
void BM_ListOverVector(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    int n = static_cast<int>(state.range(0));
    double list_seconds = 0;
    double vector_seconds = 0;
    int expansions = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        expansions = AppendToList(n);
        auto middle = Clock::now();
        if (expansions < 0) {
            state.SkipWithError("append failed");
            return;
        }
        AppendToVector(n);
        auto end = Clock::now();
        list_seconds += std::chrono::duration<double>(middle - start).count();
        vector_seconds += std::chrono::duration<double>(end - middle).count();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    double appends = static_cast<double>(state.iterations()) * n;
    state.counters["list_ns"] = list_seconds / appends * 1e9;
    state.counters["vector_ns"] = vector_seconds / appends * 1e9;
    state.counters["ratio"] = list_seconds / vector_seconds;
    state.counters["expansions"] = expansions;
}

// Sizes from a thousand to a million, the list and the vector side by side.
int RegisterAll() {
    Inputs();
    for (int n = 1000; n <= kMillion; n *= 10) {
        benchmark::RegisterBenchmark("SzListAppend", BM_SzListAppend)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("VectorAppend", BM_VectorAppend)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
    }
    for (int n = 1000; n <= kMillion; n *= 10) {
        benchmark::RegisterBenchmark("ListOverVector", BM_ListOverVector)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int kRegistered = RegisterAll();

}  // namespace
