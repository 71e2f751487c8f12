// Verifying a boot set of about 200 MB against its manifest, next to running
// the checksum tool alone over the same files in the same run. Runs inside a
// sandbox (scripts/bench), where /usr/bin/cksum is the tool stand-in.
//
// Counters: verify_s and tool_s per pass, ratio = verify / tool (to stay at or
// below 1.10), and peak_rss_kb of a fresh process that does one verification
// (to stay under 8 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "lib/boot/checksum_manifest.h"
#include "tests/sandbox/manifest.h"

extern char** environ;

namespace {

constexpr char kBootSet[] = "/tmp/bench-bootset";
constexpr char kTool[] = "/usr/bin/cksum";

// Four files of 50 MB, like a kernel, a ramdisk and two large images.
const std::vector<std::string>& BootSet() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> files = {"zImage", "rd.gz", "hda1.tgz", "indexdb.txz"};
        mkdir(kBootSet, 0755);
        std::vector<char> block(1 << 20);
        unsigned seed = 1;
        for (const std::string& name : files) {
            std::ofstream out(std::string(kBootSet) + "/" + name, std::ios::binary);
            for (int mb = 0; mb < 50; ++mb) {
                for (char& c : block)
                    c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        sandbox::WriteManifest(kBootSet, files);
        return files;
    }();
    return names;
}

int Spawn(const std::vector<const char*>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    std::vector<char*> args;
    for (const char* a : argv) args.push_back(const_cast<char*>(a));
    args.push_back(nullptr);
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    return rc == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RunToolAlone() {
    for (const std::string& name : BootSet()) {
        std::string path = std::string(kBootSet) + "/" + name;
        Spawn({kTool, "-o", "3", path.c_str()});
    }
}

double Seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Peak memory of a fresh process that verifies once (this program, re-run).
long PeakRssOfOneVerification(const char* self) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    pid_t pid;
    const char* argv[] = {self, "--verify-once", nullptr};
    int rc = posix_spawn(&pid, self, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

const char* g_self = nullptr;

void BM_VerifyAgainstTool(benchmark::State& state) {
    BootSet();
    // Both sides then read from the page cache.
    if (VLIBCChecksumVerify(kBootSet) != 0) {
        state.SkipWithError("the boot set does not verify");
        return;
    }
    double verify = 0, tool = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        int result = VLIBCChecksumVerify(kBootSet);
        verify += Seconds(start);
        if (result != 0) state.SkipWithError("the boot set does not verify");
        start = std::chrono::steady_clock::now();
        RunToolAlone();
        tool += Seconds(start);
    }
    double passes = static_cast<double>(state.iterations());
    state.counters["verify_s"] = verify / passes;
    state.counters["tool_s"] = tool / passes;
    state.counters["ratio"] = verify / tool;
    state.counters["peak_rss_kb"] = static_cast<double>(PeakRssOfOneVerification(g_self));
}
BENCHMARK(BM_VerifyAgainstTool)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--verify-once") == 0) {
        return VLIBCChecksumVerify(kBootSet) == 0 ? 0 : 1;
    }
    g_self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
