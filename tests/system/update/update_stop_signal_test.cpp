// Signals sent to the program and every process it started, as a terminal's
// process group or a service manager's control group gets them, at points
// across the update.
//
// A hang-up (the operator's SSH session or terminal gone) ends nothing: the
// update carries on to its normal end. SIGTERM and SIGINT end the run at its
// next safe point, within 30 seconds, through the path a failed step takes
// there: the old boot set back, the archive's items back, the lock, the mount
// and the install flag released, and a last record, a message and a log line
// that name the signal. The same update run again completes. Each distinct
// disk the signals leave is booted once.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/end_state.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::UpdateScenario;

struct SignalPoint {
    const char* name;
    std::vector<std::string> args;
    // Sets the scenario up so that trigger holds at the point.
    void (*prepare)(UpdateScenario&);
    const char* trigger = sandbox::kAtPausingTool;
    char stopped_letter;  // the stage a stop ends in
    // When set, the signal comes from strace instead, at the first rename of
    // this path (to the program alone, inside a burst of the program's own).
    const char* renamed = nullptr;
};

// The move is chosen when the volume cannot keep 10 MB beyond what the archive unpacks.
void ChooseTheMove(UpdateScenario& s) {
    s.SetArchiveVersion({.package_kb = 60000});
}

const SignalPoint kPoints[] = {
    {.name = "InstallingTheBootFiles",
     .args = {},
     .prepare =
         [](UpdateScenario& s) {
             sandbox::InstallHoldingTool(s.box(), "cp", "[ \"$3\" = /tmp/bootmnt/zImage.part ]");
         },
     .stopped_letter = 'P'},
    {.name = "InsideTheBurstOfRenames",
     .args = {},
     .prepare = [](UpdateScenario&) {},
     .stopped_letter = 'P',
     .renamed = "/tmp/bootmnt/zImage.part"},
    {.name = "DuringTheVerificationPause",
     .args = {},
     .prepare = [](UpdateScenario&) {},
     .trigger = "grep -qs '^P:60:' /tmp/update.progress && sleep 1",
     .stopped_letter = 'P'},
    {.name = "DuringTheDecompression",
     .args = {"-x"},
     .prepare =
         [](UpdateScenario& s) { sandbox::InstallHoldingTool(s.box(), "xz", "[ \"$1\" = -cd ]"); },
     .stopped_letter = 'C'},
    {.name = "AtTheLastStagingMove",
     .args = {},
     .prepare =
         [](UpdateScenario& s) {
             ChooseTheMove(s);
             sandbox::InstallHoldingTool(s.box(), "mv", "[ \"${2##*/}\" = velkhdpack_img.txz ]");
         },
     .stopped_letter = 'C'},
    // The signal comes as the decompressed image takes its name; the moves of
    // the archive's other items that follow finish, and the stop is taken
    // after the staging.
    {.name = "AfterTheStaging",
     .args = {"-x"},
     .prepare = [](UpdateScenario&) {},
     .stopped_letter = 'C',
     .renamed = "/volume1/VelkUpgrade.tar.part"},
};

struct SignalCase {
    const char* name;
    const char* signal;  // as kill names it
    bool stops;
};

const SignalCase kSignals[] = {
    {.name = "HUP", .signal = "HUP", .stops = false},
    {.name = "TERM", .signal = "TERM", .stops = true},
    {.name = "INT", .signal = "INT", .stops = true},
};

// The fingerprints of the disks booted so far in this program.
std::set<std::string>& Booted() {
    static std::set<std::string> booted;
    return booted;
}

void PrintTo(const SignalCase& signal, std::ostream* out) {
    *out << signal.name;
}

void PrintTo(const SignalPoint& point, std::ostream* out) {
    *out << point.name;
}

class Signals : public testing::TestWithParam<std::tuple<SignalCase, SignalPoint>> {};

TEST_P(Signals, EndWholeAndSaySo) {
    const auto& [signal, point] = GetParam();
    UpdateScenario scenario(sandbox::BootChecksEnabled() ? sandbox::BootMedia::kBootable
                                                         : sandbox::BootMedia::kSmall);
    sandbox::Appliance& box = scenario.box();
    sandbox::GiveArchiveNewGrub(scenario);
    point.prepare(scenario);
    std::vector<std::string> strace;
    if (point.renamed) {
        strace = {
            "-P",
            point.renamed,
            "-e",
            "trace=rename,renameat,renameat2",
            "-e",
            std::string("inject=rename,renameat,renameat2:signal=SIG") + signal.name + ":when=1"};
    }
    const sandbox::Signalled r =
        sandbox::SignalAtPoint(box, signal.signal, point.trigger, point.args, strace);
    ASSERT_TRUE(r.reached) << r.trace << box.Syslog().Dump();
    std::cout << "SIG" << signal.name << " at " << point.name << ": ended " << r.millis_to_end
              << " ms after the signal\n";
    EXPECT_LT(r.millis_to_end, 30000);
    EXPECT_EQ(r.semaphore_value, 1) << "the boot lock is held";
    EXPECT_EQ(r.install_flag.substr(0, 1), "0");
    EXPECT_FALSE(r.boot_mounted);
    if (!signal.stops) {
        EXPECT_EQ(r.exit_status, 0) << box.Syslog().Dump();
        EXPECT_EQ(box.Progress().substr(0, 4), "R:0:");
        EXPECT_EQ(sandbox::Report(sandbox::UpdatedProblems(scenario)), "");
    } else {
        const std::string said = std::string("The update was stopped by SIG") + signal.name +
                                 "; what it had changed is undone.";
        EXPECT_EQ(r.exit_status, UPDT_ERR_STOPPED) << box.Syslog().Dump();
        EXPECT_EQ(box.Progress().substr(0, 6), std::string(1, point.stopped_letter) + ":-30:");
        EXPECT_TRUE(box.Syslog().Has("updater: " + said)) << box.Syslog().Dump();
        EXPECT_NE(box.ReadFile("/tmp/update.message").find(said), std::string::npos)
            << box.ReadFile("/tmp/update.message");
        const std::vector<std::string> log = box.UpdateLog();
        EXPECT_TRUE(log.size() >= 2 && log[log.size() - 2] == said) << testing::PrintToString(log);
        EXPECT_TRUE(scenario.BootFile("zImage") == scenario.OldKernel());
        EXPECT_EQ(sandbox::Report(sandbox::BootSetProblems(scenario)), "");
        EXPECT_EQ(sandbox::Report(sandbox::ArchiveKeptProblems(scenario)), "");
    }
    if (sandbox::BootChecksEnabled() && Booted().insert(sandbox::BootDiskFingerprint(box)).second) {
        const sandbox::BootOutcome boot = sandbox::BootAppliance(box);
        EXPECT_EQ(boot.booted, signal.stops ? sandbox::Booted::kOld : sandbox::Booted::kNew)
            << boot;
    }
    if (!signal.stops) return;
    // The same update again, on what the stop left (the holding tool passes
    // every call on now).
    const sandbox::RunResult rerun = scenario.Run(point.args);
    EXPECT_EQ(rerun.exit_status, 0) << box.Syslog().Dump();
    EXPECT_EQ(sandbox::Report(sandbox::UpdatedProblems(scenario)), "");
}

std::string SignalsName(const testing::TestParamInfo<Signals::ParamType>& info) {
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Points, Signals,
                         testing::Combine(testing::ValuesIn(kSignals), testing::ValuesIn(kPoints)),
                         SignalsName);

}  // namespace
