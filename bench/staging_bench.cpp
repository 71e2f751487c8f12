// Staging a 256 MB system image by decompression, next to "xz -cd" alone on the
// same file in the same run. Runs inside a sandbox (scripts/bench).
//
// Counters: staging_s and xz_s per pass, ratio = staging / xz, and
// within_limit = 1 when staging <= 1.05 * xz + 0.2 s (the goal).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "updater/checks/checks.h"
#include "updater/driver/startup.h"
#include "updater/update/staging.h"
#include "updater/update/update_run.h"

namespace {

constexpr char kArchive[] = "/tmp/stage-archive";
constexpr char kVolume[] = "/tmp/stage-volume";
constexpr long long kImageKb = 256 * 1024;

// A system image that compresses like one: text-like runs with some noise.
void MakeImage() {
    static bool made = false;
    if (made) return;
    mkdir(kArchive, 0755);
    mkdir(kVolume, 0755);
    std::string raw = std::string(kArchive) + "/hda1.tgz.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        std::string block;
        unsigned seed = 7;
        for (long long written = 0; written < kImageKb * 1024;
             written += static_cast<long long>(block.size())) {
            block.clear();
            for (int i = 0; i < 4096; ++i) {
                seed = seed * 1103515245u + 12345u;
                block += (seed >> 20) % 5 == 0 ? static_cast<char>(seed >> 16)
                                               : "usr/lib/x86_64/"[i % 15];
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    std::string command =
        "/usr/bin/xz -z -1 -T2 -c " + raw + " > " + kArchive + "/hda1.tgz && rm " + raw;
    if (system(command.c_str()) != 0) abort();
    made = true;
}

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void BM_StagingAgainstXz(benchmark::State& state) {
    MakeImage();
    // The settings as the program makes them: start-up with -v, then the
    // archive folder from the program's path.
    std::string program = std::string(kArchive) + "/updater", option = "-v", volume = kVolume;
    char* argv[] = {program.data(), option.data(), volume.data(), nullptr};
    const std::unique_ptr<SettingsWriter> writer = ClaimSettingsWriter();
    if (!writer || UPDTStartUp(3, argv, *writer) || !FindArchiveFolder(*writer, program.c_str())) {
        abort();
    }
    PATCH_VERSION_INFO archive{};
    archive.extractsize = kImageKb;

    const std::string alone =
        std::string("/usr/bin/xz -cd ") + kArchive + "/hda1.tgz > " + kVolume + "/alone.tar";
    double staging = 0, xz = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool staged = UPDTStageImage(archive, true);
        staging += Seconds(start);
        if (!staged) state.SkipWithError("staging failed");
        UPDTStagedFilesRemove();

        start = std::chrono::steady_clock::now();
        if (system(alone.c_str()) != 0) state.SkipWithError("xz failed");
        xz += Seconds(start);
        unlink((std::string(kVolume) + "/alone.tar").c_str());
    }
    double passes = static_cast<double>(state.iterations());
    state.counters["staging_s"] = staging / passes;
    state.counters["xz_s"] = xz / passes;
    state.counters["ratio"] = staging / xz;
    state.counters["within_limit"] = staging / passes <= 1.05 * (xz / passes) + 0.2 ? 1 : 0;
}
BENCHMARK(BM_StagingAgainstXz)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
