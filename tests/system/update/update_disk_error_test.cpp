// Disk errors at every call of the program's own that changes a disk. For one
// error (EIO, and ENOSPC for writes) at any write, sync, rename, unlink, link or
// mkdir of a run: the run reports success only when everything it reports is
// on the disk, and logs the error with its errno text either way; a failed sync
// is never simply repeated; the boot set and the GRUB set are each whole (old,
// or new and verified); nothing of the archive is lost; the vault opens with
// the old key or the new one; and the same run again on the healthy disk
// completes. The disks that the errors leave boot the set that the boot partition
// holds; disks alike boot alike, so each distinct state boots once. SWEEP_ONLY=TEXT narrows a sweep
// to the calls whose name holds TEXT; SWEEP_LIST=1 prints the calls listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/disk_errors.h"
#include "tests/sandbox/end_state.h"
#include "tests/sandbox/update_scenario.h"
#include "tests/sandbox/vault_appliance.h"

namespace {

using sandbox::DiskCall;
using Problems = std::vector<std::string>;

constexpr char kSuccessLine[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";

void Add(Problems& to, const Problems& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// An appliance prepared for one run of a mode, and what must hold on its disks.
class Swept {
  public:
    virtual ~Swept() = default;
    virtual sandbox::Appliance& box() = 0;
    // Whether the run told anyone it succeeded.
    virtual bool ReportsSuccess(int exit_status) {
        const std::vector<std::string> log = box().UpdateLog();
        return exit_status == 0 || box().Progress().rfind("R:0:", 0) == 0 ||
               (!log.empty() && log.back() == kSuccessLine);
    }
    // Whatever ended the run: sets whole, nothing lost.
    virtual Problems Kept() = 0;
    // After a run that reported success, or after the healthy rerun.
    virtual Problems Done(bool after_rerun) = 0;
    // The disks boot what they hold, unless a disk alike (its fingerprint in
    // booted) has already shown it.
    virtual Problems Boots(std::set<std::string>& booted) {
        (void)booted;
        return {};
    }
};

class UpdateSwept : public Swept {
  public:
    enum class Kind { kUpdate, kFactory, kGroup };
    explicit UpdateSwept(Kind kind)
        : kind_(kind),
          scenario_(sandbox::BootChecksEnabled() ? sandbox::BootMedia::kBootable
                                                 : sandbox::BootMedia::kSmall) {
        sandbox::GiveArchiveNewGrub(scenario_);
    }
    sandbox::Appliance& box() override { return scenario_.box(); }
    Problems Kept() override {
        Problems problems = sandbox::GrubSetProblems(scenario_);
        if (kind_ != Kind::kFactory) Add(problems, sandbox::BootSetProblems(scenario_));
        if (kind_ == Kind::kUpdate) Add(problems, sandbox::ArchiveKeptProblems(scenario_));
        return problems;
    }
    Problems Done(bool after_rerun) override {
        if (kind_ == Kind::kUpdate)
            return sandbox::UpdatedProblems(scenario_, /*strict=*/after_rerun);
        Problems problems = sandbox::GrubUpdatedProblems(scenario_);
        if (kind_ == Kind::kGroup) {
            Add(problems, sandbox::BootSetProblems(scenario_, sandbox::ExpectedSet::kNew));
        }
        return problems;
    }
    Problems Boots(std::set<std::string>& booted) override {
        if (!sandbox::BootChecksEnabled() ||
            !booted.insert(sandbox::BootDiskFingerprint(box())).second) {
            return {};
        }
        const sandbox::Booted expected = scenario_.BootFile("zImage") == scenario_.NewKernel()
                                             ? sandbox::Booted::kNew
                                             : sandbox::Booted::kOld;
        const sandbox::BootOutcome boot = sandbox::BootAppliance(box());
        if (boot.booted == expected) return {};
        std::ostringstream problem;
        problem << "booted " << boot.booted << " instead of " << expected << ": " << boot;
        return {problem.str()};
    }

  private:
    Kind kind_;
    sandbox::UpdateScenario scenario_;
};

class VaultSwept : public Swept {
  public:
    VaultSwept() {
        vault_.WriteVault(sandbox::SealVault(vault_.id, sandbox::VaultKey::kLegacy, kPayload));
        // The high-availability hook finds its answer cached: its child writes
        // nothing, so that the re-keying child's calls can be failed alone.
        vault_.box.WriteFile("/tmp/.ha.not.running", "");
    }
    sandbox::Appliance& box() override { return vault_.box; }
    // The re-keying is a soft hook: its failure is a log line, not the status.
    bool ReportsSuccess(int exit_status) override {
        return exit_status == 0 && !box().Syslog().Contains("failed to execute action");
    }
    Problems Kept() override {
        if (vault_.OpeningKey(kPayload)) return {};
        return {"the vault opens with neither key"};
    }
    Problems Done(bool) override {
        Problems problems;
        if (vault_.OpeningKey(kPayload) != sandbox::VaultKey::kCurrent)
            problems.push_back("the vault is not current");
        if (vault_.LibraryCopies() != 0) problems.push_back("copies of the library stay");
        return problems;
    }

  private:
    static inline const std::string kPayload = sandbox::VaultPayload(42);
    sandbox::VaultAppliance vault_;
};

struct SweepMode {
    const char* name;
    std::vector<std::string> args;
    std::unique_ptr<Swept> (*make)();
};

void PrintTo(const SweepMode& mode, std::ostream* out) {
    *out << mode.name;
}

const SweepMode kModes[] = {
    {.name = "Update",
     .args = {},
     .make = [] { return std::unique_ptr<Swept>(new UpdateSwept(UpdateSwept::Kind::kUpdate)); }},
    {.name = "FactoryPartition",
     .args = {"-f", "/volume1/upd@te"},
     .make = [] { return std::unique_ptr<Swept>(new UpdateSwept(UpdateSwept::Kind::kFactory)); }},
    {.name = "GroupUpdate",
     .args = {"-g"},
     .make = [] { return std::unique_ptr<Swept>(new UpdateSwept(UpdateSwept::Kind::kGroup)); }},
    {.name = "VaultRekeying",
     .args = {"-k", "pre"},
     .make = [] { return std::unique_ptr<Swept>(new VaultSwept()); }},
};

std::string ErrnoText(const std::string& error) {
    return error == "ENOSPC" ? "No space left on device" : "Input/output error";
}

bool IsWrite(const DiskCall& call) {
    return call.syscall == "write" || call.syscall == "pwrite64" || call.syscall == "writev";
}

// After a failed sync of a file, the kernel may have dropped the pages it could
// not write: a later sync of the file that succeeds proves nothing unless the
// file was written again in between.
bool SyncedAgainWithoutRewrite(const std::string& trace, const DiskCall& call) {
    if (call.syscall != "fsync" && call.syscall != "fdatasync") return false;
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

Problems AfterTheError(Swept& swept, const DiskCall& call, const std::string& error,
                       const sandbox::InjectedRun& run, std::set<std::string>& booted) {
    if (!run.hit) return {"the call never came:\n" + run.trace};
    Problems problems;
    if (!swept.box().Syslog().Contains(ErrnoText(error))) {
        problems.push_back("the error is not logged with its text");
    }
    const bool success = swept.ReportsSuccess(run.result.exit_status);
    if (success && SyncedAgainWithoutRewrite(run.trace, call)) {
        problems.push_back("synced again without writing again, and reported success");
    }
    if (success && run.result.exit_status != 0) {
        problems.push_back(
            "the progress or the update log reports success, the exit status does not");
    }
    Add(problems, swept.Kept());
    if (success) Add(problems, swept.Done(/*after_rerun=*/false));
    Add(problems, swept.Boots(booted));
    return problems;
}

class DiskErrorSweep : public testing::TestWithParam<SweepMode> {};

TEST_P(DiskErrorSweep, EveryOwnCallFailedOnceThenTheRerunCompletes) {
    const SweepMode& mode = GetParam();
    sandbox::DiskCalls listed = sandbox::ListDiskCalls(mode.make()->box(), mode.args);
    ASSERT_FALSE(listed.program.empty());
    // A call that another process's call counts alike with fails together with
    // it: two errors in one run, which the properties must survive as well.
    std::vector<DiskCall> calls = listed.program;
    for (const DiskCall& call : listed.alike) {
        std::cout << "failed together with a call of another process: " << call.line << "\n";
        calls.push_back(call);
    }
    if (getenv("SWEEP_LIST")) {
        for (const DiskCall& call : calls) std::cout << call.Name() << "  " << call.line << "\n";
    }
    const char* only = getenv("SWEEP_ONLY");
    int runs = 0;
    std::set<std::string> booted;  // the fingerprints of the disks booted
    for (const DiskCall& call : calls) {
        if (only && call.Name().find(only) == std::string::npos) continue;
        for (const std::string error : {"EIO", "ENOSPC"}) {
            if (error == "ENOSPC" && !IsWrite(call)) continue;
            std::unique_ptr<Swept> swept = mode.make();
            const sandbox::InjectedRun run =
                sandbox::RunWithDiskError(swept->box(), mode.args, call, error);
            const Problems problems = AfterTheError(*swept, call, error, run, booted);
            const std::string syslog = swept->box().Syslog().Dump();
            const sandbox::RunResult rerun = sandbox::RunWithInstantPauses(swept->box(), mode.args);
            Problems later = swept->Done(/*after_rerun=*/true);
            if (rerun.exit_status != 0)
                later.push_back("the rerun ended with " + std::to_string(rerun.exit_status));
            ++runs;
            EXPECT_TRUE(problems.empty() && later.empty())
                << error << " at " << call.Name() << "\n  " << call.line << "\nexit "
                << run.result.exit_status << sandbox::Report(problems)
                << "\nafter the rerun:" << sandbox::Report(later) << "\nsyslog of the failed run:\n"
                << syslog;
        }
    }
    std::cout << mode.name << ": " << calls.size() << " calls (" << listed.alike.size()
              << " with another process's), " << runs << " runs, " << booted.size()
              << " distinct disks booted\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, DiskErrorSweep, testing::ValuesIn(kModes), CaseName());

}  // namespace
