// The whole update against the raw work it cannot avoid, on a simulated
// appliance with a 256 MB system image that decompresses at a real system's
// pace. Runs on the host as root and builds its own appliance sandbox
// (scripts/bench runs *_host_bench programs so).
//
// Rounds alternate: raw, update, raw, update, raw, update, raw. Each update is
// set against the mean of the raw runs on either side of it, and the median
// round is reported (target: at most 1.05). The raw work is what any update
// must do: "xz -cd" of the image onto the volume, copying the boot files onto
// the boot partition, a sync, the checksum tool over the boot files and over
// the staged image. The update's prescribed 5-second pause before its
// verification is subtracted (and printed). Both sides run under the same
// monitor, which samples the high-water mark of the process it watches, so
// that the monitor's cost falls on both alike; the updater's own peak memory
// is reported (target: under 4 MB). The step-by-step account of the update's
// time comes from the arrival times of its syslog lines (--trace: every line).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/update_scenario.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kImageMb = 256;
constexpr int kUpdateRounds = 3;
constexpr double kVerifyPauseSeconds = 5.0;
constexpr double kRatioTarget = 1.05;
constexpr double kPeakTargetKb = 4 * 1024;

// Runs WORK under the monitor: its wall time (ns), exit status and peak VmHWM (kB).
std::string Monitored(const std::string& work, const std::string& cleanup) {
    return "start=$(date +%s%N)\n" + work +
           " & pid=$!; peak=0\n"
           "while kill -0 $pid 2>/dev/null; do\n"
           "  v=$(sed -n 's/^VmHWM:[[:space:]]*\\([0-9]*\\) kB/\\1/p' /proc/$pid/status "
           "2>/dev/null)\n"
           "  [ -n \"$v\" ] && [ \"$v\" -gt \"$peak\" ] && peak=$v\n"
           "  sleep 0.02\n"
           "done\n"
           "wait $pid; status=$?; end=$(date +%s%N)\n" +
           cleanup + "\necho $status $((end - start)) $peak\n";
}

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
    double seconds = 0;
    double peak_kb = 0;
};

Measured Measure(sandbox::UpdateScenario& scenario, const std::string& script) {
    sandbox::RunOptions options;
    options.program = "/bin/sh";
    sandbox::RunResult r = scenario.Run({"-c", script}, options);
    Measured m;
    std::istringstream out(r.out);
    int status = -1;
    long long ns = 0;
    out >> status >> ns >> m.peak_kb;
    m.ok = r.exit_status == 0 && status == 0;
    m.seconds = static_cast<double>(ns) / 1e9;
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

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool trace = argc > 1 && std::string(argv[1]) == "--trace";
    sandbox::EnterPrivateMountNamespace();
    printf("Building the appliance: a %d MB system image that compresses like one...\n", kImageMb);
    sandbox::UpdateScenario scenario(4 * kImageMb, kImageMb * 1024,
                                     sandbox::ImageKind::kSystemLike);

    const std::string raw_script = Monitored(kRawWork, "rm -f /volume1/raw.tar");
    const std::string update_script = Monitored("/volume1/upd@te/updater", "");

    std::vector<Measured> raws;
    std::vector<Measured> updates;
    std::vector<std::vector<std::pair<std::string, double>>> breakdowns;
    std::vector<std::vector<std::pair<double, std::string>>> traces;
    raws.push_back(Measure(scenario, raw_script));
    for (int round = 0; round < kUpdateRounds; ++round) {
        scenario.box().Syslog().Clear();
        Measured update = Measure(scenario, update_script);
        update.seconds -= kVerifyPauseSeconds;
        breakdowns.push_back(Breakdown(scenario.box(), update.seconds));
        traces.push_back(Trace(scenario.box()));
        updates.push_back(update);
        ResetAfterUpdate(scenario);
        raws.push_back(Measure(scenario, raw_script));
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

    printf("\nround  raw before  update (%.0f s pause subtracted)  raw after  ratio\n",
           kVerifyPauseSeconds);
    std::vector<double> ratios;
    double peak_kb = 0;
    for (int round = 0; round < kUpdateRounds; ++round) {
        double raw = (raws[round].seconds + raws[round + 1].seconds) / 2;
        ratios.push_back(updates[round].seconds / raw);
        peak_kb = std::max(peak_kb, updates[round].peak_kb);
        printf("%5d  %8.2f s  %30.2f s  %7.2f s  %5.3f\n", round + 1, raws[round].seconds,
               updates[round].seconds, raws[round + 1].seconds, ratios.back());
    }
    const double median = Median(ratios);
    const int median_round =
        static_cast<int>(std::find(ratios.begin(), ratios.end(), median) - ratios.begin());
    printf("\nmedian ratio: %.3f (target at most %.2f): %s\n", median, kRatioTarget,
           median <= kRatioTarget ? "within target" : "OVER TARGET");

    printf("\nwhere the update's time goes (round %d, %.2f s without the pause):\n",
           median_round + 1, updates[median_round].seconds);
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
    return 0;
}
