// The whole update against the raw work it cannot avoid, on a simulated
// appliance with a 256 MB system image that decompresses at a real system's
// pace. Runs on the host as root and builds its own appliance sandbox
// (scripts/bench runs *_host_bench programs so).
//
// Rounds alternate: raw, update, raw, update, ..., raw (seven updates unless
// --rounds=N says otherwise). Each update is set against the mean of the raw
// runs on either side of it, by two figures: the CPU time of the whole process
// tree (user + system of the process and every descendant, from wait4), which
// other work on a shared machine hardly moves, and the wall time, which it
// does. For each ratio the median and the lower and upper quartile of the
// rounds are reported (targets: CPU-time ratio at most 1.02, wall-time median
// at most 1.05). The raw work is what any update must do: "xz -cd" of the
// image onto the volume, copying the boot files onto the boot partition, a
// sync, the checksum tool over the boot files and over the staged image. The
// update's prescribed 5-second pause before its verification is subtracted
// from its wall time (and printed). Both sides run under the same timer
// (tree_time), which also samples the high-water mark of the process it
// starts; the updater's own peak memory is reported (target: under 4 MB). The
// step-by-step account of the update's time comes from the arrival times of
// its syslog lines (--trace: every line). --signed installs a vendor key and
// signs the archive (tests/sandbox/signed_archive.h), so that every update
// checks the signature and reads and hashes every file of the archive first
// (target then: CPU-time ratio at most 1.05).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sandbox/binary_under_test.h"
#include "tests/sandbox/signed_archive.h"
#include "tests/sandbox/update_scenario.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kImageMb = 256;
constexpr int kDefaultRounds = 7;
constexpr double kVerifyPauseSeconds = 5.0;
constexpr double kCpuRatioTarget = 1.02;
constexpr double kSignedCpuRatioTarget = 1.05;
constexpr double kWallRatioTarget = 1.05;
constexpr double kPeakTargetKb = 4 * 1024;
// Where the timer stands inside the sandbox.
constexpr char kTimer[] = "/tree_time";

constexpr char kRawWork[] = R"SH(/bin/sh -c '
A=/volume1/upd@te
/usr/bin/xz -cd $A/hda1.tgz > /volume1/raw.tar
mkdir -p /tmp/rawmnt && mount /dev/velkboot2 /tmp/rawmnt
for f in zImage rd.gz grub_cksum.velk; do cp -f $A/$f /tmp/rawmnt/$f; done
sync
for f in zImage rd.gz grub_cksum.velk; do /usr/bin/cksum -o 3 /tmp/rawmnt/$f; done > /dev/null
/usr/bin/cksum -o 3 /volume1/raw.tar > /dev/null
umount /tmp/rawmnt')SH";

struct Measured {
    bool ok = false;
    double wall = 0;  // seconds
    double cpu = 0;   // seconds of user + system time of the whole tree
    double peak_kb = 0;
};

// Runs command (and then cleanup) in the appliance under the timer.
Measured Measure(sandbox::UpdateScenario& scenario, const std::string& command,
                 const std::string& cleanup = "") {
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    sandbox::RunResult r =
        scenario.Run({"-c", std::string(kTimer) + " " + command + "\n" + cleanup}, options);
    // The timer's line is the last of the output.
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    std::istringstream figures(out.substr(out.rfind('\n') + 1));
    int status = -1;
    long long wall_ns = 0;
    long long cpu_us = 0;
    Measured m;
    figures >> status >> wall_ns >> cpu_us >> m.peak_kb;
    m.ok = r.exit_status == 0 && status == 0 && figures;
    m.wall = static_cast<double>(wall_ns) / 1e9;
    m.cpu = static_cast<double>(cpu_us) / 1e6;
    return m;
}

// The update moves the add-on items out of the archive: put them back, and take
// the staged image away, so that every round does the same work.
void ResetAfterUpdate(sandbox::UpdateScenario& scenario) {
    const std::string reset =
        "A=/volume1/upd@te; V=/volume1\n"
        "rm -f $V/VelkUpgrade.tar $V/checksum.velk\n"
        "mv $V/VelkUpgradePackages $A/packages; mv $V/VelkUpgradeIndexdb.txz $A/indexdb.txz\n"
        "mv $V/VelkUpgradeVelkhdpackImg.txz $A/velkhdpack_img.txz\n";
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    scenario.Run({"-c", reset}, options);
}

// Arrival time of the first syslog line holding fragment.
bool Arrival(sandbox::Appliance& box, const std::string& fragment, Clock::time_point* at) {
    for (const sandbox::LogLine& line : box.Syslog().Lines()) {
        if (line.message.find(fragment) != std::string::npos) {
            *at = line.received;
            return true;
        }
    }
    return false;
}

struct Step {
    const char* name;
    const char* ends_with;  // the line that closes the step
    double pause = 0;       // prescribed waiting inside the step
};

const Step kSteps[] = {
    {"checks (versions, capacity)", "==== Start flash update ===="},
    {"boot media (backup, install, verify, GRUB), pause excluded",
     "==== Finish flash update ====", kVerifyPauseSeconds},
    {"recovery copy on the system partition", "successfully backup image for System Migration"},
    {"decompression, sync and manifest of the image",
     "checksum of /volume1/VelkUpgrade.tar is written"},
    {"add-on items", "==== Finish updater post-action ===="},
    {"finish", "Congratulations!!"},
};

// Where the update's time went, from its log lines; the rest is start-up and the end.
std::vector<std::pair<std::string, double>> Breakdown(sandbox::Appliance& box, double total) {
    std::vector<std::pair<std::string, double>> steps;
    Clock::time_point previous;
    if (!Arrival(box, "Start of the updater...", &previous)) return steps;
    const Clock::time_point first = previous;
    for (const Step& step : kSteps) {
        Clock::time_point at;
        if (!Arrival(box, step.ends_with, &at)) continue;
        steps.emplace_back(step.name,
                           std::chrono::duration<double>(at - previous).count() - step.pause);
        previous = at;
    }
    double logged = std::chrono::duration<double>(previous - first).count() - kVerifyPauseSeconds;
    steps.emplace_back("start-up, backup folder removal and exit", total - logged);
    return steps;
}

// Every log line of a run with its arrival time from the first, for --trace.
std::vector<std::pair<double, std::string>> Trace(sandbox::Appliance& box) {
    std::vector<std::pair<double, std::string>> lines;
    const std::vector<sandbox::LogLine> all = box.Syslog().Lines();
    for (const sandbox::LogLine& line : all) {
        lines.emplace_back(
            std::chrono::duration<double>(line.received - all.front().received).count(),
            line.normal);
    }
    return lines;
}

// The q-quantile of values, interpolated between the two nearest ranks (as
// numpy and R do by default): q = 0.25, 0.5, 0.75 give the quartiles and median.
double Quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(at);
    if (below + 1 >= values.size()) return values.back();
    return values[below] + (at - static_cast<double>(below)) * (values[below + 1] - values[below]);
}

void PrintRatio(const char* name, const std::vector<double>& ratios, const char* target_text,
                bool within) {
    printf("%-16s median %.3f, quartiles %.3f to %.3f (%s): %s\n", name, Quantile(ratios, 0.5),
           Quantile(ratios, 0.25), Quantile(ratios, 0.75), target_text,
           within ? "within target" : "OVER TARGET");
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
    bool trace = false;
    bool is_signed = false;
    int rounds = kDefaultRounds;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--trace") trace = true;
        if (arg == "--signed") is_signed = true;
        if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::stoi(arg.substr(9)));
    }
    sandbox::EnterPrivateMountNamespace();
    printf("load average at the start: %s (%u processors)\n", LoadAverage().c_str(),
           std::thread::hardware_concurrency());
    printf("updater under test: %s\n", sandbox::UpdaterBinaryPath());
    printf("Building the appliance: a %d MB system image that compresses like one...\n", kImageMb);
    sandbox::UpdateScenario scenario(4 * kImageMb, kImageMb * 1024,
                                     sandbox::ImageKind::kSystemLike);
    scenario.box().BindReadOnly(TREE_TIME_PROGRAM, kTimer);
    if (is_signed) {
        printf("Signing the archive; a vendor key is installed: every update checks it.\n");
        const sandbox::VendorKey& key = sandbox::VendorKeyNamed("vendor");
        sandbox::InstallVendorKey(scenario.box(), key, "vendor.pub");
        sandbox::SignArchive(scenario, key);
    }
    const double cpu_target = is_signed ? kSignedCpuRatioTarget : kCpuRatioTarget;

    const std::string raw_command = kRawWork;
    const std::string raw_cleanup = "rm -f /volume1/raw.tar";

    std::vector<Measured> raws;
    std::vector<Measured> updates;
    std::vector<std::vector<std::pair<std::string, double>>> breakdowns;
    std::vector<std::vector<std::pair<double, std::string>>> traces;
    raws.push_back(Measure(scenario, raw_command, raw_cleanup));
    for (int round = 0; round < rounds; ++round) {
        scenario.box().Syslog().Clear();
        Measured update = Measure(scenario, sandbox::kUpdaterPath);
        update.wall -= kVerifyPauseSeconds;
        breakdowns.push_back(Breakdown(scenario.box(), update.wall));
        traces.push_back(Trace(scenario.box()));
        updates.push_back(update);
        ResetAfterUpdate(scenario);
        raws.push_back(Measure(scenario, raw_command, raw_cleanup));
    }
    for (const Measured& m : raws) {
        if (!m.ok) {
            fprintf(stderr, "the raw work failed\n");
            return 1;
        }
    }
    for (const Measured& m : updates) {
        if (!m.ok) {
            fprintf(stderr, "an update failed:\n%s\n", scenario.box().Syslog().Dump().c_str());
            return 1;
        }
    }

    printf(
        "\nwall and CPU time (user + system of the whole process tree) of each round; raw is\n"
        "the mean of the raw runs before and after the update; the update's wall time is\n"
        "without its %.0f s pause\n\n",
        kVerifyPauseSeconds);
    printf("round   raw wall    raw cpu   update wall  update cpu   wall ratio  cpu ratio\n");
    std::vector<double> wall_ratios;
    std::vector<double> cpu_ratios;
    double peak_kb = 0;
    for (int round = 0; round < rounds; ++round) {
        const double raw_wall = (raws[round].wall + raws[round + 1].wall) / 2;
        const double raw_cpu = (raws[round].cpu + raws[round + 1].cpu) / 2;
        wall_ratios.push_back(updates[round].wall / raw_wall);
        cpu_ratios.push_back(updates[round].cpu / raw_cpu);
        peak_kb = std::max(peak_kb, updates[round].peak_kb);
        printf("%5d  %7.2f s  %7.2f s   %9.2f s  %8.2f s   %10.3f  %9.3f\n", round + 1, raw_wall,
               raw_cpu, updates[round].wall, updates[round].cpu, wall_ratios.back(),
               cpu_ratios.back());
    }
    printf("\n");
    const std::string cpu_goal = is_signed ? "target at most 1.05" : "target at most 1.02";
    PrintRatio("CPU-time ratio:", cpu_ratios, cpu_goal.c_str(),
               Quantile(cpu_ratios, 0.5) <= cpu_target);
    PrintRatio("wall-time ratio:", wall_ratios, "target: median at most 1.05",
               Quantile(wall_ratios, 0.5) <= kWallRatioTarget);

    // The round whose wall ratio is nearest the median.
    const double median = Quantile(wall_ratios, 0.5);
    int median_round = 0;
    for (int round = 1; round < rounds; ++round) {
        if (std::abs(wall_ratios[round] - median) < std::abs(wall_ratios[median_round] - median)) {
            median_round = round;
        }
    }
    printf("\nwhere the update's time goes (round %d, %.2f s without the pause):\n",
           median_round + 1, updates[median_round].wall);
    for (const auto& [name, seconds] : breakdowns[median_round]) {
        printf("  %7.3f s  %s\n", seconds, name.c_str());
    }
    if (trace) {
        printf("\nits log lines, with their arrival from the first:\n");
        for (const auto& [at, text] : traces[median_round])
            printf("  %7.3f  %s\n", at, text.c_str());
    }
    printf("\npeak memory of the updater process: %.1f MB (target under %.0f MB): %s\n",
           peak_kb / 1024, kPeakTargetKb / 1024,
           peak_kb < kPeakTargetKb ? "within target" : "OVER TARGET");
    printf("load average at the end: %s\n", LoadAverage().c_str());
    return 0;
}
