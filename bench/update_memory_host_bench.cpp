// Peak memory of the updater process during whole update runs, for a small and
// a large system image (decompression path). Runs on the host as root, building
// its own appliance sandboxes (scripts/bench runs *_host_bench programs so).
//
// Counter: peak_kb, the largest VmHWM of the updater process itself (its
// children, such as xz, are not counted); the goal is under 10 MB whatever the
// image size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "tests/sandbox/update_scenario.h"

namespace {

// Starts the updater from a shell that samples its high-water mark until it ends.
constexpr char kSampler[] =
    "/volume1/upd@te/updater & pid=$!; peak=0\n"
    "while kill -0 $pid 2>/dev/null; do\n"
    "  v=$(sed -n 's/^VmHWM:[[:space:]]*\\([0-9]*\\) kB/\\1/p' /proc/$pid/status 2>/dev/null)\n"
    "  [ -n \"$v\" ] && [ \"$v\" -gt \"$peak\" ] && peak=$v\n"
    "  sleep 0.02\n"
    "done\n"
    "wait $pid; status=$?; echo $peak; exit $status";

void BM_UpdaterPeakMemory(benchmark::State& state) {
    const int image_mb = static_cast<int>(state.range(0));
    double peak_kb = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sandbox::UpdateScenario scenario(image_mb * 2 + 128, image_mb * 1024);
        // The system partition of the scenario is small: the archive claims less.
        scenario.SetArchiveVersion({.extract_kb = 40000});
        state.ResumeTiming();
        sandbox::RunOptions options;
        options.program = "/bin/sh";
        sandbox::RunResult r = scenario.Run({"-c", kSampler}, options);
        if (r.exit_status != 0) state.SkipWithError("the update failed");
        peak_kb = std::max(peak_kb, std::stod(r.out.empty() ? "0" : r.out));
    }
    state.counters["peak_kb"] = peak_kb;
}
BENCHMARK(BM_UpdaterPeakMemory)->Arg(8)->Arg(256)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    sandbox::EnterPrivateMountNamespace();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
