// One case per way a disk error or a cut used to leave a false success or
// lose the only copy of something: a failed write of the GRUB step's own, a
// late failure of the staging, moves across file systems (of the image, of a
// folder whose source goes, a copy that fails), an undo that cannot check what
// it would delete, a moved image's data, a GRUB verification that fails once,
// the group update's factory files, an image that is gone, the order in which
// a rewritten file gets its owner, and the database dump of an old system.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/case_name.h"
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

// Shell lines of a stand-in: SIGTERM to the program (the first "updater" among
// the stand-in's ancestors), which then stops at its next safe point and undoes
// what it staged.
constexpr char kStopTheProgram[] =
    "p=$PPID\n"
    "while [ \"$p\" -gt 1 ] && [ \"$(cat /proc/$p/comm)\" != updater ]; do\n"
    "    p=$(cut -d' ' -f4 /proc/$p/stat)\n"
    "done\n"
    "[ \"$p\" -gt 1 ] && kill -TERM \"$p\"\n";

// The shell test that holds for a removal of the archive's add-on folder
// (rm -rf FOLDER), under its own name or one of the move's.
constexpr char kRemovesPackages[] =
    "case \"$2\" in /volume1/upd@te/packages*) true ;; *) false ;; esac";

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
    // The image moves to the volume instead of being decompressed (too little
    // room), and the add-on folder holds ten packages.
    void MoveImageWithPackages() {
        scenario.SetArchiveVersion({.package_kb = 60000});
        for (int i = 0; i < 10; ++i) {
            scenario.AddArchivePackage("Package" + std::to_string(i) + ".spk",
                                       sandbox::NoiseBytes(3000, 20 + i));
        }
    }
    // The first removal of the add-on folder removes every second package and
    // fails (a disk error part way), after before_failing (shell lines).
    void FailPackagesRemovalPartWay(const std::string& before_failing) {
        sandbox::KeepRealTool(scenario.box(), "rm");
        scenario.box().InstallTool(
            "/usr/bin/rm", std::string("if [ ! -e /.sandbox/rm-failed ] && ") + kRemovesPackages +
                               "; then\n" +
                               R"SH(    : > /.sandbox/rm-failed
    n=0
    for f in "$2"/*; do
        n=$((n + 1))
        [ $((n % 2)) = 0 ] && /usr/libexec/real-rm -f "$f"
    done
)SH" + before_failing + "    exit 1\nfi\nexec /usr/libexec/real-rm \"$@\"\n");
    }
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
    // The removal of the source, under its name or the one it takes just before.
    sandbox::InstallPausingTool(
        scenario.box(), "rm",
        "case \"$2\" in /volume1/upd@te/hda1.tgz | /volume1/upd@te/hda1.tgz.moved) true ;; "
        "*) false ;; esac",
        "/usr/libexec/real-rm \"$@\"; sync /volume1/upd@te");
    const std::vector<std::string> args = {"-v", "/volume2"};
    const sandbox::CutResult cut =
        sandbox::CutPowerAndReboot(scenario.box(), {sandbox::kAtPausingTool, {}}, args);
    ASSERT_TRUE(cut.reached) << "ended with " << cut.ended_status << "\n" << Dump();
    EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "");
    EXPECT_EQ(scenario.Run(args).exit_status, 0) << Dump();
    EXPECT_EQ(Report(sandbox::UpdatedProblems(scenario)), "") << Dump();
}

// The add-on folder moves to a volume on another disk: a whole copy is synced
// under its name, then the archive's folder is removed. A cut (power or a kill
// of the whole tree) inside that removal leaves part of the archive's folder;
// the rerun must never take that part for the archive's whole folder and stage
// it over the whole copy. Every package stays whole, staged or in the archive,
// and the rerun completes.
struct CutCase {
    const char* name;
    bool power_cut;  // else a kill of the program and its children
};

void PrintTo(const CutCase& c, std::ostream* out) {
    *out << c.name;
}

class FolderMoveCut : public DiskErrorCase, public testing::WithParamInterface<CutCase> {};

TEST_P(FolderMoveCut, InsideTheSourcesRemovalKeepsEveryPackageWhole) {
    const bool power_cut = GetParam().power_cut;
    scenario.AddStagingVolume("/volume2", 64);
    MoveImageWithPackages();
    sandbox::InstallPausingTool(scenario.box(), "rm", kRemovesPackages,
                                "n=0; for f in \"$2\"/*; do n=$((n + 1)); "
                                "[ $((n % 2)) = 0 ] && /usr/libexec/real-rm -f \"$f\"; done; "
                                "sync /volume1");
    const std::vector<std::string> args = {"-v", "/volume2"};
    if (power_cut) {
        const sandbox::CutResult cut =
            sandbox::CutPowerAndReboot(scenario.box(), {sandbox::kAtPausingTool, {}}, args);
        ASSERT_TRUE(cut.reached) << "ended with " << cut.ended_status << "\n" << Dump();
        EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "");
        EXPECT_EQ(scenario.Run(args).exit_status, 0) << Dump();
    } else {
        std::string kept;
        const sandbox::Interruption r = sandbox::KillAtPointAndRunAgain(
            scenario.box(), sandbox::kAtPausingTool, args,
            [&] { kept = Report(sandbox::ArchiveKeptProblems(scenario)); });
        ASSERT_TRUE(r.reached) << Dump();
        EXPECT_EQ(kept, "");
        EXPECT_EQ(r.rerun_status, 0) << Dump();
    }
    EXPECT_EQ(Report(sandbox::UpdatedProblems(scenario)), "") << Dump();
}

INSTANTIATE_TEST_SUITE_P(Cuts, FolderMoveCut,
                         testing::Values(CutCase{.name = "power cut", .power_cut = true},
                                         CutCase{.name = "kill of the tree", .power_cut = false}),
                         CaseName());

// The same removal fails part way (a disk error), and the run is then told to
// stop, so that it undoes the staging: the part left in the archive is not the
// archive's folder, the whole staged copy is, and it goes back to the archive.
TEST_F(DiskErrorCase, FolderMoveWhoseSourceRemovalFailsIsUndoneWhole) {
    scenario.AddStagingVolume("/volume2", 64);
    MoveImageWithPackages();
    FailPackagesRemovalPartWay(kStopTheProgram);
    const std::vector<std::string> args = {"-v", "/volume2"};
    EXPECT_EQ(scenario.Run(args).exit_status, UPDT_ERR_STOPPED) << Dump();
    EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "") << Dump();
    EXPECT_EQ(scenario.Run(args).exit_status, 0) << Dump();
    EXPECT_EQ(Report(sandbox::UpdatedProblems(scenario)), "") << Dump();
}

// The image has moved to the volume (its only copy) when the run is told to
// stop; the undo asks whether the staged image is the archive's, and the check
// cannot run: the checksum tool fails, or the image cannot be read. What cannot
// be told is kept, never deleted; the rerun completes.
enum class CheckFault { kChecksumToolFails, kImageUnreadable };

struct CheckFaultCase {
    const char* name;
    CheckFault fault;
};

void PrintTo(const CheckFaultCase& c, std::ostream* out) {
    *out << c.name;
}

class UndoCheckFault : public DiskErrorCase, public testing::WithParamInterface<CheckFaultCase> {};

TEST_P(UndoCheckFault, KeepsTheMovedImage) {
    const CheckFault fault = GetParam().fault;
    MoveImageWithPackages();
    sandbox::Appliance& box = scenario.box();
    // The add-on move after the image's: the first run is told to stop right
    // after it, and its checks fail from then on.
    sandbox::KeepRealTool(box, "mv");
    box.InstallTool("/usr/bin/mv",
                    std::string("/usr/libexec/real-mv \"$@\" || exit $?\n") +
                        "if [ \"$2\" = /volume1/upd@te/indexdb.txz ] && "
                        "[ ! -e /.sandbox/stopped ]; then\n" +
                        "    : > /.sandbox/stopped\n    : > /.sandbox/cksum-fails\n" +
                        kStopTheProgram + "fi\n");
    if (fault == CheckFault::kChecksumToolFails) {
        sandbox::KeepRealTool(box, "cksum");
        box.InstallTool(
            "/usr/bin/cksum",
            "[ -e /.sandbox/cksum-fails ] && exit 1\nexec /usr/libexec/real-cksum \"$@\"\n");
        EXPECT_EQ(scenario.Run().exit_status, UPDT_ERR_STOPPED) << Dump();
    } else {
        const sandbox::InjectedRun run = FailCall({}, "read", "/volume1/VelkUpgrade.tar.gz");
        ASSERT_TRUE(run.hit) << run.trace;
        EXPECT_EQ(run.result.exit_status, UPDT_ERR_STOPPED) << Dump();
    }
    EXPECT_TRUE(
        box.Syslog().Contains("cannot tell whether /volume1/VelkUpgrade.tar.gz is the "
                              "archive's hda1.tgz"))
        << Dump();
    box.Remove("/.sandbox/cksum-fails");
    EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "") << Dump();
    EXPECT_EQ(scenario.Run().exit_status, 0) << Dump();
    EXPECT_EQ(Report(sandbox::UpdatedProblems(scenario)), "") << Dump();
}

INSTANTIATE_TEST_SUITE_P(Faults, UndoCheckFault,
                         testing::Values(CheckFaultCase{.name = "checksum tool fails",
                                                        .fault = CheckFault::kChecksumToolFails},
                                         CheckFaultCase{.name = "image unreadable",
                                                        .fault = CheckFault::kImageUnreadable}),
                         CaseName());

// A copy across file systems that fails leaves no NAME.part on the volume, and
// a partial copy or a source on its way out that an earlier run left (on the
// volume or in the archive) is gone after the next run, whose recovery copy
// takes none of them.
TEST_F(DiskErrorCase, PartialCopiesAreRemovedOnFailureAndByTheNextRun) {
    scenario.AddStagingVolume("/volume2", 64);
    MoveImageWithPackages();
    sandbox::Appliance& box = scenario.box();
    sandbox::KeepRealTool(box, "cp");
    box.InstallTool("/usr/bin/cp", R"SH(/usr/libexec/real-cp "$@" || exit $?
case "$3" in /volume2/VelkUpgradePackages.part) exit 1 ;; esac
)SH");
    const std::vector<std::string> args = {"-v", "/volume2"};
    EXPECT_EQ(scenario.Run(args).exit_status, 0) << Dump();
    EXPECT_TRUE(box.Syslog().Contains("failed to copy /volume1/upd@te/packages")) << Dump();
    EXPECT_FALSE(box.Exists("/volume2/VelkUpgradePackages.part"));
    EXPECT_TRUE(box.Exists(scenario.ArchivePath("packages/Example.spk")));

    // Leftovers of interrupted moves, both ways, before a run that stages on
    // the archive's own volume.
    UpdateScenario next;
    sandbox::GiveArchiveNewGrub(next);
    next.box().MakeDir("/volume1/VelkUpgradePackages.part");
    next.box().WriteFile("/volume1/VelkUpgradePackages.part/Example.spk", "part of a copy");
    next.box().WriteFile("/volume1/VelkUpgradeIndexdb.txz.part", "part of a copy");
    next.box().MakeDir(next.ArchivePath("packages.part"));
    // Files in the archive folder, which the recovery copy would take.
    next.box().WriteFile(next.ArchivePath("indexdb.txz.moved"), "a source on its way out");
    next.box().WriteFile(next.ArchivePath("hda1.tgz.part"), "part of a copy back");
    EXPECT_EQ(next.Run().exit_status, 0) << next.box().Syslog().Dump();
    EXPECT_EQ(Report(sandbox::UpdatedProblems(next)), "");
    for (const char* leftover : {"packages.part", "indexdb.txz.moved", "hda1.tgz.part"}) {
        EXPECT_FALSE(next.box().Exists(next.ArchivePath(leftover))) << leftover;
    }
    EXPECT_TRUE(next.box().Syslog().Contains("successfully backup image for System Migration"))
        << next.box().Syslog().Dump();
    EXPECT_TRUE(next.RecoveryCopyVerifies());
}

// Without the boot media stage (noflashupdate) nothing syncs the whole disk:
// the moved image, whose pages the archive's unpacking may have left in the
// page cache, is synced under its new name before the run reports success.
TEST_F(DiskErrorCase, MovedImageIsSyncedBeforeTheSuccess) {
    MoveImageWithPackages();
    scenario.WriteArchiveFile("noflashupdate", "");
    sandbox::RunOptions options;
    options.program = "/usr/bin/env";
    const std::string trace = "/.sandbox/sync.trace";
    const sandbox::RunResult r = scenario.box().Run(
        {"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-qq", "-f", "-y", "-o", trace, "-e",
         "trace=fsync,fdatasync,syncfs,sync,write", sandbox::kUpdaterPath},
        options);
    EXPECT_EQ(r.exit_status, 0) << Dump();
    std::stringstream lines(scenario.box().ReadFile(trace));
    bool synced = false, success_before_sync = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("fsync(") != std::string::npos &&
            line.find("</volume1/VelkUpgrade.tar.gz>) = 0") != std::string::npos) {
            synced = true;
        }
        if (!synced && line.find("</tmp/update.progress>, \"R:0") != std::string::npos) {
            success_before_sync = true;
        }
    }
    EXPECT_TRUE(synced) << scenario.box().ReadFile(trace);
    EXPECT_FALSE(success_before_sync);
    EXPECT_EQ(Report(sandbox::ArchiveKeptProblems(scenario)), "");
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

// The next system starts from the database dump of an old system, so only a
// complete dump, on the disk, may stand under its name: pg_dumpall writes
// beside it, and the dump takes the name once pg_dumpall succeeded and the file
// is synced. A dump that fails (pg_dumpall after half its file, a sync of the
// file), or is cut short by a kill of the whole tree, leaves nothing under the
// name; the failure is logged with the lines of a failed dump and told in the
// message file, and the update still succeeds. The rerun after the kill dumps
// whole.
enum class DumpFault { kToolFailsHalfWay, kSyncFails, kKilledHalfWay };

struct DumpCase {
    const char* name;
    DumpFault fault;
};

void PrintTo(const DumpCase& c, std::ostream* out) {
    *out << c.name;
}

class DatabaseDump : public DiskErrorCase, public testing::WithParamInterface<DumpCase> {
  protected:
    static constexpr char kFolder[] = "/volume1/@database/pgsql";
    static constexpr char kDump[] = "/volume1/@database/pgsql/pgsql-32bit.sql";
    static constexpr char kWhole[] = "first half\nsecond half\n";

    DatabaseDump() {
        sandbox::Appliance& box = scenario.box();
        scenario.SetSystemVersion({.major = 5, .minor = 2, .build = 5873});
        box.InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh", "exit 0");
        box.MakeDir(kFolder);
        box.MakeDir("/var/services");
        box.Symlink(kFolder, "/var/services/pgsql");
    }
    // pg_dumpall writes the file named by -f: its first half, then (shell
    // lines) halfway, then the rest.
    void InstallDumpTool(const std::string& halfway) {
        scenario.box().WriteFile(
            "/usr/bin/pg_dumpall",
            "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -f ] && out=$2; shift; done\n"
            "printf 'first half\\n' > \"$out\"\n" +
                halfway + "printf 'second half\\n' >> \"$out\"\n",
            0755);
    }
    void ExpectFailedDumpTold() {
        sandbox::Appliance& box = scenario.box();
        EXPECT_TRUE(box.Syslog().Contains("failed to dump database[")) << Dump();
        EXPECT_TRUE(box.Syslog().Contains("Failed to dump pgsql database.")) << Dump();
        EXPECT_NE(box.MessageFile().find("pgsqldump=\"failed\"\n"), std::string::npos)
            << box.MessageFile();
    }
};

TEST_P(DatabaseDump, OnlyAWholeDumpOnTheDiskStandsUnderItsName) {
    sandbox::Appliance& box = scenario.box();
    const std::vector<std::string> args = {"-r", "/volume1"};
    switch (GetParam().fault) {
        case DumpFault::kToolFailsHalfWay: {
            InstallDumpTool("exit 1\n");
            EXPECT_EQ(scenario.Run(args).exit_status, 0) << Dump();
            EXPECT_TRUE(box.Syslog().Contains("/usr/bin/pg_dumpall failed")) << Dump();
            ExpectFailedDumpTold();
            break;
        }
        case DumpFault::kSyncFails: {
            InstallDumpTool("");
            const sandbox::InjectedRun run = FailCall(args, "fsync", std::string(kDump) + ".part");
            ASSERT_TRUE(run.hit) << run.trace;
            EXPECT_EQ(run.result.exit_status, 0) << Dump();
            EXPECT_TRUE(box.Syslog().Contains(std::string("failed to sync ") + kDump +
                                              ".part [Input/output error]"))
                << Dump();
            ExpectFailedDumpTold();
            break;
        }
        case DumpFault::kKilledHalfWay: {
            InstallDumpTool(
                "if [ ! -e /.sandbox/dumped-half ]; then : > /.sandbox/dumped-half; "
                ": > /.sandbox/at-point; sleep 30; fi\n");
            bool dumped_while_killed = true;
            const sandbox::Interruption r =
                sandbox::KillAtPointAndRunAgain(box, sandbox::kAtPausingTool, args,
                                                [&] { dumped_while_killed = box.Exists(kDump); });
            ASSERT_TRUE(r.reached) << Dump();
            EXPECT_FALSE(dumped_while_killed) << "a cut dump stands under its name";
            EXPECT_EQ(r.rerun_status, 0) << Dump();
            EXPECT_EQ(box.ReadFile(kDump), kWhole);
            EXPECT_FALSE(box.Exists(std::string(kDump) + ".part"));
            return;
        }
    }
    EXPECT_FALSE(box.Exists(kDump)) << box.ReadFile(kDump);
    EXPECT_FALSE(box.Exists(std::string(kDump) + ".part"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DatabaseDump,
    testing::Values(DumpCase{.name = "pg_dumpall fails half way",
                             .fault = DumpFault::kToolFailsHalfWay},
                    DumpCase{.name = "the dump's sync fails", .fault = DumpFault::kSyncFails},
                    DumpCase{.name = "killed half way", .fault = DumpFault::kKilledHalfWay}),
    CaseName());

// A rewritten file gets its owner and mode before the sync that makes it
// durable, not after it (here: the GRUB configuration the factory step edits).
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
