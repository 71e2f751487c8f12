// Disk errors at every call of the program's own that changes a disk. For one
// error (EIO, and ENOSPC for writes) at any write, sync, rename, unlink, link or
// mkdir of a run: the run reports success only when everything it reports is
// on the disk, and logs the error with its errno text either way; a failed sync
// is never simply repeated; the boot set and the GRUB set are each whole (old,
// or new and verified); nothing of the archive is lost; the vault opens with
// the old key or the new one; and the same run again on the healthy disk
// completes. The disks that the errors leave boot the set that the boot partition
// holds; disks alike boot alike, so each distinct state boots once. A sweep may
// run in parts side by side, or as a sample (sweep_share.h). SWEEP_ONLY=TEXT
// narrows a sweep to the calls whose name holds TEXT; SWEEP_LIST=1 prints the
// calls listed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/boot_check.h"
#include "tests/sandbox/disk_errors.h"
#include "tests/sandbox/end_state.h"
#include "tests/sandbox/state_fingerprint.h"
#include "tests/sandbox/sweep_share.h"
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
    // The disks boot what they hold, unless a disk alike (its fingerprint
    // claimed in booted) has already shown it or is showing it.
    virtual Problems Boots(sandbox::Claims& booted) {
        (void)booted;
        return {};
    }
};

class UpdateSwept : public Swept {
    static constexpr int kImageKb = 64;

  public:
    // kOtherVolume: the update stages on a volume on another disk ("-v
    // /volume2"), with too little room to decompress, so that the image and the
    // add-on items move across file systems (copied, then their sources removed).
    enum class Kind { kUpdate, kOtherVolume, kFactory, kGroup };
    explicit UpdateSwept(Kind kind)
        : kind_(kind == Kind::kOtherVolume ? Kind::kUpdate : kind),
          // A small image: xz, whose writes strace stops at, ends well within
          // the decompression's first second even on a busy machine, so that
          // every run writes the same progress records as the listing.
          scenario_(/*volume_mib=*/64, kImageKb, sandbox::ImageKind::kNoise,
                    sandbox::BootChecksEnabled() ? sandbox::BootMedia::kBootable
                                                 : sandbox::BootMedia::kSmall) {
        sandbox::GiveArchiveNewGrub(scenario_);
        if (kind == Kind::kOtherVolume) {
            scenario_.AddStagingVolume("/volume2", 64);
            scenario_.SetArchiveVersion({.package_kb = 60000});
        }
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
    Problems Boots(sandbox::Claims& booted) override {
        if (!sandbox::BootChecksEnabled() || !booted.Claim(sandbox::BootDiskFingerprint(box()))) {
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
    // The calls the mode sweeps, when not every call: a mode that differs from
    // another only in some steps sweeps the calls of those.
    bool (*focus)(const DiskCall& call) = nullptr;
};

// The calls of the moves between the archive and a volume on another disk:
// on that volume, on the archive's items (under their names and the moves'),
// and on the archive folder itself.
bool OfTheMovesAcrossFileSystems(const DiskCall& call) {
    const std::string archive = "/volume1/upd@te";
    if (call.path.rfind("/volume2", 0) == 0 || call.path == archive) return true;
    for (const char* item : {"/hda1.tgz", "/packages", "/indexdb.txz", "/velkhdpack_img.txz"}) {
        if (call.path.rfind(archive + item, 0) == 0) return true;
    }
    return false;
}

void PrintTo(const SweepMode& mode, std::ostream* out) {
    *out << mode.name;
}

const SweepMode kModes[] = {
    {.name = "Update",
     .args = {},
     .make = [] { return std::unique_ptr<Swept>(new UpdateSwept(UpdateSwept::Kind::kUpdate)); }},
    {.name = "UpdateOtherVolume",
     .args = {"-v", "/volume2"},
     .make =
         [] { return std::unique_ptr<Swept>(new UpdateSwept(UpdateSwept::Kind::kOtherVolume)); },
     .focus = OfTheMovesAcrossFileSystems},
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
                       const sandbox::InjectedRun& run, sandbox::Claims& booted) {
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

constexpr int kAttempts = 8;  // injected runs for a call that does not come

TEST_P(DiskErrorSweep, EveryOwnCallFailedOnceThenTheRerunCompletes) {
    const SweepMode& mode = GetParam();
    const sandbox::SweepShare share = sandbox::SweepShare::FromEnvironment();
    // A call that another process's call counts alike with fails together with
    // it: two errors in one run, which the properties must survive as well.
    const std::vector<DiskCall> calls = share.Calls(mode.name, [&] {
        // The decompression reports its progress once a second, so a run
        // slowed by a busy machine would write the progress record more often
        // and every later call on it would come later in the count (the small
        // image keeps that from happening). Of two listings the shorter is the
        // run that nothing slowed; an injected run that a busy machine slowed
        // finds the call by its place among the records all the same
        // (DiskCall::anchor).
        std::vector<DiskCall> shortest;
        for (int listing = 0; listing < 2; ++listing) {
            sandbox::DiskCalls listed = sandbox::ListDiskCalls(mode.make()->box(), mode.args);
            std::vector<DiskCall> all;
            for (const std::vector<DiskCall>* part : {&listed.program, &listed.alike}) {
                for (const DiskCall& call : *part) {
                    if (!mode.focus || mode.focus(call)) all.push_back(call);
                }
            }
            if (listing == 0 || all.size() < shortest.size()) shortest = std::move(all);
        }
        return shortest;
    });
    ASSERT_FALSE(calls.empty());
    if (share.ListOnly()) return;
    int alike = 0;
    for (const DiskCall& call : calls) {
        if (!call.alike) continue;
        ++alike;
        std::cout << "failed together with a call of another process: " << call.line << "\n";
    }
    if (getenv("SWEEP_LIST")) {
        for (const DiskCall& call : calls) std::cout << call.Name() << "  " << call.line << "\n";
    }
    const char* only = getenv("SWEEP_ONLY");
    int runs = 0;
    // Disks alike boot alike, and appliances alike run alike: each distinct
    // state is booted once and run again once, in whichever process of the
    // sweep meets it first; the runs that left the same state share that rerun.
    sandbox::Claims booted(share.ClaimsFolder("booted"));
    sandbox::Claims rerun_states(share.ClaimsFolder("rerun"));
    for (size_t index = 0; index < calls.size(); ++index) {
        const DiskCall& call = calls[index];
        if (!share.Takes(index)) continue;
        if (only && call.Name().find(only) == std::string::npos) continue;
        for (const std::string error : {"EIO", "ENOSPC"}) {
            if (error == "ENOSPC" && !IsWrite(call)) continue;
            // A run that a busy machine slowed or sped may write the progress
            // record once more or once less than the listing (see above): the
            // call then comes at another count, and is tried again there on a
            // fresh appliance. Each run is slowed or not anew, so the count
            // may change again: a busy machine takes a few tries. Where none
            // meets the call at its place, the first run that failed a call of
            // its kind at its listed count stands for it, as the count alone
            // decides for a call that no listing places.
            std::unique_ptr<Swept> swept, at_count;
            sandbox::InjectedRun run, run_at_count;
            DiskCall target = call;
            for (int attempt = 0; attempt < kAttempts && !run.hit; ++attempt) {
                swept = mode.make();
                run = sandbox::RunWithDiskError(swept->box(), mode.args, target, error);
                if (!run.hit && run.failed_one && target.nth == call.nth && !at_count) {
                    at_count = std::move(swept);
                    run_at_count = run;
                }
                if (run.came_at != 0 && !run.hit) {
                    std::cout << call.Name() << " came as #" << run.came_at << " in attempt "
                              << attempt + 1 << "\n";
                    target.nth = run.came_at;
                }
            }
            if (!run.hit && at_count) {
                std::cout << call.Name() << " failed at its listed count; its place varied\n";
                swept = std::move(at_count);
                run = run_at_count;
                run.hit = true;
            }
            const Problems problems = AfterTheError(*swept, call, error, run, booted);
            const std::string syslog = swept->box().Syslog().Dump();
            Problems later;
            if (rerun_states.Claim(
                    std::string(mode.name) + "\n" +
                    sandbox::ApplianceStateFingerprint(swept->box(), sandbox::kDiskCallsTrace))) {
                const sandbox::RunResult rerun =
                    sandbox::RunWithInstantPauses(swept->box(), mode.args);
                later = swept->Done(/*after_rerun=*/true);
                if (rerun.exit_status != 0)
                    later.push_back("the rerun ended with " + std::to_string(rerun.exit_status));
            }
            ++runs;
            EXPECT_TRUE(problems.empty() && later.empty())
                << error << " at " << call.Name() << "\n  " << call.line << "\nexit "
                << run.result.exit_status << sandbox::Report(problems)
                << "\nafter the rerun:" << sandbox::Report(later) << "\nsyslog of the failed run:\n"
                << syslog;
        }
    }
    std::cout << mode.name << ": " << calls.size() << " calls (" << alike
              << " with another process's); here " << runs << " injected runs, "
              << rerun_states.claimed() << " distinct states run again, " << booted.claimed()
              << " distinct disks booted\n";
}

INSTANTIATE_TEST_SUITE_P(Modes, DiskErrorSweep, testing::ValuesIn(kModes), CaseName());

}  // namespace
