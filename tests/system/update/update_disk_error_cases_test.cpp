// One case per way a disk error or a cut used to leave a false success or
// lose the only copy of something: a failed write of the GRUB step's own, a
// late failure of the staging, a move across file systems, a GRUB
// verification that fails once, the group update's factory files, an image
// that is gone, the order in which a rewritten file gets its owner, and the
// database dump of an old system.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/disk_errors.h"
#include "tests/sandbox/end_state.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/power_cut.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::Report;
using sandbox::UpdateScenario;

constexpr char kArchive[] = "/volume1/upd@te";

class DiskErrorCase : public testing::Test {
  protected:
    DiskErrorCase() { sandbox::GiveArchiveNewGrub(scenario); }

    // The nth call of syscall on path fails with EIO in a run of args.
    sandbox::InjectedRun FailCall(const std::vector<std::string>& args, const std::string& syscall,
                                  const std::string& path, int nth = 1) {
        sandbox::DiskCall call;
        call.syscall = syscall;
        call.path = path;
        call.nth = nth;
        return sandbox::RunWithDiskError(scenario.box(), args, call, "EIO");
    }
    std::string Dump() { return scenario.box().Syslog().Dump(); }
    bool LoggedTheError() { return scenario.box().Syslog().Contains("Input/output error"); }

    UpdateScenario scenario;
};

// GRUB_VER cannot be renamed into place: the version on the partition would
// lie about the loader, and the run must not end as if it did not.
TEST_F(DiskErrorCase, FailedRenameOfGrubVerIsToldAndDoneAgain) {
    const std::vector<std::string> args = {"-f", kArchive};
    const sandbox::InjectedRun run = FailCall(args, "rename", "/tmp/bootmnt/GRUB_VER.part");
    ASSERT_TRUE(run.hit) << run.trace;
    EXPECT_TRUE(LoggedTheError()) << Dump();
    if (run.result.exit_status == 0) {
        EXPECT_EQ(Report(sandbox::GrubUpdatedProblems(scenario)), "") << Dump();
    }
    EXPECT_EQ(Report(sandbox::GrubSetProblems(scenario)), "");
}

// The volume's folder cannot be synced after the add-on items were moved
// there: they go back to the archive, or stay staged, but are never deleted.
TEST_F(DiskErrorCase, LateStagingFailureKeepsThePackages) {
    const sandbox::InjectedRun run = FailCall({}, "fsync", kArchive);
    ASSERT_TRUE(run.hit) << run.trace;
    EXPECT_TRUE(LoggedTheError()) << Dump();
    EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "") << Dump();
    EXPECT_EQ(scenario.Run().exit_status, 0) << Dump();
    EXPECT_EQ(Report(sandbox::UpdatedProblems(scenario)), "") << Dump();
}

// The image moves to a volume on another disk; a cut comes right after the
// archive's image is removed, with that removal on its disk. mv copies and
// removes without a sync between, so the disk may then hold any part of the
// copy (here: its first 30000 bytes); a removal after a synced copy leaves the
// copy whole. Either way the image must be staged whole or still in the
// archive, and the rerun completes.
TEST_F(DiskErrorCase, MoveAcrossFileSystemsNeverLosesTheImage) {
    scenario.AddStagingVolume("/volume2", 64);
    scenario.SetArchiveVersion({.package_kb = 60000});  // too little room to decompress
    const std::string image_condition = "[ \"$2\" = /volume1/upd@te/hda1.tgz ]";
    sandbox::InstallPausingTool(scenario.box(), "mv", image_condition,
                                "head -c 30000 \"$2\" > \"$3\"; sync \"$3\"; rm \"$2\"; "
                                "sync /volume1/upd@te");
    sandbox::InstallPausingTool(scenario.box(), "rm", image_condition,
                                "/usr/libexec/real-rm \"$@\"; sync /volume1/upd@te");
    const std::vector<std::string> args = {"-v", "/volume2"};
    const sandbox::CutResult cut =
        sandbox::CutPowerAndReboot(scenario.box(), {sandbox::kAtPausingTool, {}}, args);
    ASSERT_TRUE(cut.reached) << "ended with " << cut.ended_status << "\n" << Dump();
    EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "");
    EXPECT_EQ(scenario.Run(args).exit_status, 0) << Dump();
    EXPECT_EQ(Report(sandbox::UpdatedProblems(scenario)), "") << Dump();
}

// A rerun that finds the image neither in the archive nor staged fails, with
// the reason, instead of staging nothing and reporting success.
TEST_F(DiskErrorCase, ImageNeitherInTheArchiveNorStagedFailsTheRun) {
    scenario.box().Remove(scenario.ArchivePath("hda1.tgz"));  // the manifest still lists it
    EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_STAGING) << Dump();
    EXPECT_EQ(scenario.box().Progress().substr(0, 5), "A:-26");
    EXPECT_TRUE(scenario.box().Syslog().Contains("neither in the archive nor staged whole"))
        << Dump();
    EXPECT_EQ(Report(sandbox::BootSetProblems(scenario, sandbox::ExpectedSet::kOld)), "");
}

// The loader is spoiled once on its way to the partition: its verification
// fails, the partition keeps its old GRUB_VER, and the next try installs again.
TEST_F(DiskErrorCase, GrubVerificationFailingOnceIsInstalledAgain) {
    sandbox::KeepRealTool(scenario.box(), "cp");
    scenario.box().InstallTool("/usr/bin/cp", R"SH(/usr/libexec/real-cp "$@" || exit $?
if [ "$2" = stage2 ] && [ ! -e /.sandbox/spoiled ]; then
    : > /.sandbox/spoiled
    printf x >> "$3"
fi
)SH");
    EXPECT_EQ(scenario.Run({"-f", kArchive}).exit_status, 0) << Dump();
    EXPECT_TRUE(scenario.box().Syslog().Has("updater: failed to verify images, retry 0")) << Dump();
    EXPECT_EQ(Report(sandbox::GrubUpdatedProblems(scenario)), "");
    EXPECT_EQ(Report(sandbox::GrubSetProblems(scenario)), "");
}

// A group update that carries the marker puts the archive's kernel, ramdisk
// and GRUB configuration on the factory partition. Cut in the middle of the
// kernel's copy there, the partition holds its old kernel or the new one, whole.
TEST_F(DiskErrorCase, GroupUpdateFactoryFilesAreNeverCut) {
    const std::string old_kernel = "old factory kernel\n" + sandbox::NoiseBytes(40000, 11);
    scenario.box().WithDeviceFiles("/dev/velkboot1", [&](const std::string& root) {
        sandbox::WriteHostFile(root + "/zImage", old_kernel);
        sandbox::WriteHostFile(root + "/rd.gz", "old factory ramdisk\n");
    });
    scenario.WriteArchiveFile(".update_velkboot1", "");
    scenario.WriteArchiveFile("grub.conf", "root (hd0,0)\nkernel /zImage unit=0\n");
    // The second copy of zImage into the mount point is the factory one.
    sandbox::InstallPausingTool(
        scenario.box(), "cp",
        "[ \"$2\" = zImage ] && case \"$3\" in /tmp/bootmnt/zImage*) n=$(cat /.sandbox/n "
        "2>/dev/null "
        "|| echo 0); echo $((n + 1)) > /.sandbox/n; [ $n = 1 ];; *) false;; esac",
        "t=\"$3\"; head -c 50000 \"$2\" > \"$t\"; sync \"$t\"");
    const sandbox::CutResult cut =
        sandbox::CutPowerAndReboot(scenario.box(), {sandbox::kAtPausingTool, {}}, {"-g"});
    ASSERT_TRUE(cut.reached) << "ended with " << cut.ended_status << "\n" << Dump();
    const std::string kernel = scenario.FactoryFile("zImage");
    EXPECT_TRUE(kernel == old_kernel || kernel == scenario.NewKernel())
        << "the factory kernel is cut: " << kernel.size() << " bytes";
    EXPECT_EQ(scenario.Run({"-g"}).exit_status, 0) << Dump();
    EXPECT_TRUE(scenario.FactoryFile("zImage") == scenario.NewKernel());
}

// A rewritten file gets its owner and mode before the sync that makes it
// durable, not after it (here: the GRUB configuration the factory step edits).
// The next system starts from the database dump of an old system: the dump is
// synced before the update reports its end, and a sync that fails is told.
TEST_F(DiskErrorCase, DatabaseDumpIsOnTheDiskBeforeTheEnd) {
    constexpr char kDump[] = "/volume1/@database/pgsql/pgsql-32bit.sql";
    sandbox::Appliance& box = scenario.box();
    scenario.SetSystemVersion({.major = 5, .minor = 2, .build = 5873});
    box.InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh", "exit 0");
    box.WriteFile("/usr/bin/pg_dumpall",
                  "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -f ] && out=$2; shift; done\n"
                  "echo dump > \"$out\"\n",
                  0755);
    box.MakeDir("/volume1/@database/pgsql");
    box.MakeDir("/var/services");
    box.Symlink("/volume1/@database/pgsql", "/var/services/pgsql");
    const sandbox::InjectedRun run = FailCall({"-r", "/volume1"}, "fsync", kDump);
    ASSERT_TRUE(run.hit) << run.trace;
    EXPECT_TRUE(
        box.Syslog().Contains(std::string("failed to sync ") + kDump + " [Input/output error]"))
        << Dump();
    // Like the script, the dump's end is the stop's: its failure is a line of its own.
    EXPECT_TRUE(box.Syslog().Contains("/usr/bin/pg_dumpall failed")) << Dump();
    EXPECT_EQ(box.ReadFile(kDump), "dump\n");
}

TEST_F(DiskErrorCase, RewrittenFileHasItsOwnerAndModeBeforeItsSync) {
    sandbox::RunOptions options;
    options.program = "/usr/bin/env";
    const std::string trace = "/.sandbox/rewrite.trace";
    scenario.box().Run({"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-y", "-o", trace,
                        "-e", "trace=fchown,fchmod,fsync", sandbox::kUpdaterPath, "-f", kArchive},
                       options);
    std::vector<std::string> order;
    std::stringstream lines(scenario.box().ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("/boot/grub/grub.conf.") == std::string::npos) continue;
        order.push_back(line.substr(0, line.find('(')));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"fchown", "fchmod", "fsync"}))
        << scenario.box().ReadFile(trace);
}

}  // namespace
