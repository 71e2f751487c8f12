// Disk errors at every call of the program's own that changes a disk. For one
// error (EIO, and ENOSPC for writes) at any write, sync, rename, unlink or mkdir
// of a run: the run reports success only when everything it reports is on the
// disk, and logs the error with its errno text either way; a failed sync is
// never simply repeated; the boot set and the GRUB set are each whole (old, or
// new and verified); nothing of the archive is lost; and the same update, run
// again on the healthy disk, completes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/disk_errors.h"
#include "tests/sandbox/end_state.h"
#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::DiskCall;
using sandbox::UpdateScenario;

constexpr char kSuccessLine[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

struct SweepMode {
    const char* name;
    std::vector<std::string> args;
    bool factory_only;  // -f: the factory partition alone
};

const SweepMode kModes[] = {
    {"Update", {}, false},
    {"FactoryPartition", {"-f", "/volume1/upd@te"}, true},
    {"GroupUpdate", {"-g"}, false},
};

void PrintTo(const SweepMode& mode, std::ostream* out) {
    *out << mode.name;
}

std::unique_ptr<UpdateScenario> NewScenario() {
    auto scenario = std::make_unique<UpdateScenario>();
    sandbox::GiveArchiveNewGrub(*scenario);
    return scenario;
}

std::string ErrnoText(const std::string& error) {
    return error == "ENOSPC" ? "No space left on device" : "Input/output error";
}

bool IsWrite(const DiskCall& call) {
    return call.syscall == "write" || call.syscall == "pwrite64" || call.syscall == "writev";
}

bool IsSync(const DiskCall& call) {
    return call.syscall == "fsync" || call.syscall == "fdatasync";
}

// After a failed sync of a file, the kernel may have dropped the pages it could
// not write: a later sync of the file that succeeds proves nothing unless the
// file was written again in between.
bool SyncedAgainWithoutRewrite(const std::string& trace, const DiskCall& call) {
    std::stringstream lines(trace);
    bool failed = false, rewritten = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("O_DIRECTORY") != std::string::npos) return false;  // a folder
        const bool sync = line.find(" " + call.syscall + "(") != std::string::npos;
        if (sync && line.find("(INJECTED)") != std::string::npos) {
            failed = true;
        } else if (failed && (line.find("O_CREAT") != std::string::npos ||
                              line.find("O_TRUNC") != std::string::npos ||
                              line.find(" write(") != std::string::npos ||
                              line.find(" pwrite64(") != std::string::npos)) {
            rewritten = true;
        } else if (failed && sync && line.find(") = 0") != std::string::npos && !rewritten) {
            return true;
        }
    }
    return false;
}

class DiskErrorSweep : public testing::TestWithParam<SweepMode> {
  protected:
    // Whether the run told anyone it succeeded.
    static bool ReportsSuccess(UpdateScenario& s, int exit_status) {
        const std::vector<std::string> log = s.box().UpdateLog();
        const std::string progress = s.box().Progress();
        return exit_status == 0 || progress.rfind("R:0:", 0) == 0 ||
               (!log.empty() && log.back() == kSuccessLine);
    }

    std::vector<std::string> AfterTheError(UpdateScenario& s, const DiskCall& call,
                                           const std::string& error,
                                           const sandbox::InjectedRun& run) {
        const SweepMode& mode = GetParam();
        std::vector<std::string> problems;
        auto add = [&](const std::vector<std::string>& more) {
            problems.insert(problems.end(), more.begin(), more.end());
        };
        if (!run.hit) {
            problems.push_back("the call never came:\n" + run.trace);
            return problems;
        }
        if (!s.box().Syslog().Contains(ErrnoText(error))) {
            problems.push_back("the error is not logged with its text");
        }
        if (IsSync(call) && SyncedAgainWithoutRewrite(run.trace, call) &&
            ReportsSuccess(s, run.result.exit_status)) {
            problems.push_back("synced again without writing again, and reported success");
        }
        add(sandbox::GrubSetProblems(s));
        if (!mode.factory_only) add(sandbox::BootSetProblems(s));
        if (mode.args.empty()) add(sandbox::ArchiveKeptProblems(s));
        if (ReportsSuccess(s, run.result.exit_status)) {
            if (run.result.exit_status != 0) problems.push_back("progress or log report success, the exit status does not");
            if (mode.factory_only) {
                add(sandbox::GrubUpdatedProblems(s));
            } else if (mode.args.empty()) {
                add(sandbox::UpdatedProblems(s, /*backup_may_stay=*/true));
            } else {
                add(sandbox::GrubUpdatedProblems(s));
                add(sandbox::BootSetProblems(s, sandbox::BootSet::kNew));
            }
        }
        return problems;
    }

    std::vector<std::string> AfterTheRerun(UpdateScenario& s, const sandbox::RunResult& rerun) {
        const SweepMode& mode = GetParam();
        std::vector<std::string> problems;
        if (rerun.exit_status != 0) {
            problems.push_back("the rerun ended with " + std::to_string(rerun.exit_status));
        }
        std::vector<std::string> more;
        if (mode.factory_only) {
            more = sandbox::GrubUpdatedProblems(s);
        } else if (mode.args.empty()) {
            more = sandbox::UpdatedProblems(s);
        } else {
            more = sandbox::GrubUpdatedProblems(s);
            for (auto& p : sandbox::BootSetProblems(s, sandbox::BootSet::kNew)) more.push_back(p);
        }
        problems.insert(problems.end(), more.begin(), more.end());
        return problems;
    }
};

TEST_P(DiskErrorSweep, EveryOwnCallFailedOnceThenTheRerunCompletes) {
    const SweepMode& mode = GetParam();
    std::vector<DiskCall> calls;
    {
        auto listing = NewScenario();
        sandbox::DiskCalls listed = sandbox::ListDiskCalls(listing->box(), mode.args);
        calls = listed.program;
        for (const DiskCall& call : listed.alike) {
            std::cout << "counted alike with another process's call, left out: " << call.line << "\n";
        }
    }
    ASSERT_FALSE(calls.empty());
    // SWEEP_ONLY=<substring of a call's name> narrows the sweep when a case is examined.
    const char* only = getenv("SWEEP_ONLY");
    int swept = 0;
    for (const DiskCall& call : calls) {
        if (only && call.Name().find(only) == std::string::npos) continue;
        for (const std::string error : {"EIO", "ENOSPC"}) {
            if (error == "ENOSPC" && !IsWrite(call)) continue;
            auto scenario = NewScenario();
            const sandbox::InjectedRun run =
                sandbox::RunWithDiskError(scenario->box(), mode.args, call, error);
            std::vector<std::string> problems = AfterTheError(*scenario, call, error, run);
            const std::string first_syslog = scenario->box().Syslog().Dump();
            const sandbox::RunResult rerun = sandbox::RunWithInstantPauses(scenario->box(), mode.args);
            std::vector<std::string> later = AfterTheRerun(*scenario, rerun);
            ++swept;
            EXPECT_TRUE(problems.empty() && later.empty())
                << error << " at " << call.Name() << "\n  " << call.line << "\nexit "
                << run.result.exit_status << sandbox::Report(problems) << "\nrerun:"
                << sandbox::Report(later) << "\n"
                << first_syslog << (getenv("SWEEP_TRACE") ? "\ntrace:\n" + run.trace : "");
        }
    }
    std::cout << mode.name << ": " << calls.size() << " calls, " << swept << " runs\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, DiskErrorSweep, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<SweepMode>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
