// Another user of the appliance (uid 1000, no capabilities) goes for what the
// program shares with the appliance's other programs and users: the boot lock,
// the lock of the progress file, the boot mount point, the mount itself and
// the fixed names in /tmp. The user may delay an update by the bound of the
// lock's wait, or make it fail cleanly; never make it hang, drop its final
// record, mount on the user's folder, verify what was not read from the disk
// afresh, or fail one of its steps. Every run has a deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/sandbox/end_state.h"
#include "tests/sandbox/other_user.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::Appliance;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::UpdateScenario;
using sandbox::WithRunDeadline;

constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kLockHolderPid[] = "/tmp/lock-holder.pid";
constexpr char kLockTrace[] = "/.sandbox/boot-lock.trace";

// The other user's tool with its arguments, ending with the ready file that
// OtherUserStarts waits for.
std::string Tool(const std::string& arguments) {
    return std::string("exec ") + sandbox::kOtherUserTool + " " + arguments + " " +
           sandbox::kOtherUserReady;
}

// An update with a newer GRUB, so that every run installs it, and the other
// user's tool in the appliance.
void Prepare(UpdateScenario& scenario) {
    sandbox::InstallOtherUserTool(scenario.box());
    sandbox::GiveArchiveNewGrub(scenario);
}

std::string Problems(UpdateScenario& scenario) {
    return sandbox::Report(sandbox::UpdatedProblems(scenario));
}

// How many lines of the log contain fragment.
int LinesWith(Appliance& box, const std::string& fragment) {
    int count = 0;
    for (const sandbox::LogLine& line : box.Syslog().Lines()) {
        count += line.message.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Whether inside is a folder of root, mode 0755.
bool IsFolderOfRoot(const Appliance& box, const std::string& inside) {
    struct stat st;
    return lstat(box.HostPath(inside).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0755;
}

// The program runs under strace, and every wait of its for the boot lock that
// has a bound ends at once as if the bound had passed (EAGAIN): the run shows
// what happens after three minutes without waiting them. strace logs each
// wait with its timeout.
RunResult RunWithLockWaitsTimingOut(Appliance& box, const std::vector<std::string>& args,
                                    const std::string& before) {
    // LeakSanitizer cannot stop a traced process.
    std::string asan = "detect_leaks=0";
    if (const char* options = getenv("ASAN_OPTIONS")) asan += std::string(":") + options;
    std::vector<std::string> command = {"ASAN_OPTIONS=" + asan,
                                        "/usr/bin/strace",
                                        "-f",
                                        "-qq",
                                        "-o",
                                        kLockTrace,
                                        "-e",
                                        "trace=semtimedop",
                                        "-e",
                                        "signal=none",
                                        "-e",
                                        "inject=semtimedop:error=EAGAIN",
                                        sandbox::kUpdaterPath};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options = WithRunDeadline(before);
    options.program = "/usr/bin/env";
    return box.Run(command, options);
}

// The timeout of every wait for the boot lock in the trace, in seconds; a wait
// without one (NULL: it waits for ever) counts as -1.
std::vector<double> LockWaitBounds(const std::string& trace) {
    static const std::regex kWait(
        R"re(semtimedop\(\d+, \[[^\]]*\], \d+, (NULL|\{tv_sec=(\d+), tv_nsec=(\d+)\}))re");
    std::vector<double> bounds;
    std::stringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, kWait)) continue;
        bounds.push_back(match[1] == "NULL" ? -1.0
                                            : std::stod(match[2]) + std::stod(match[3]) / 1e9);
    }
    return bounds;
}

// The boot lock made by root open to others (as the appliance's programs and
// earlier versions made it) and held by the user, who took it before any run
// closed the set to others, and sleeps. Each job that mounts a boot partition
// waits three minutes at most, then fails without mounting, naming the
// holder; its other work never runs beside the holder.
TEST(OtherUserShared, BootLockHeldByTheUserEndsTheWaitAtItsBound) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {.name = "update", .args = {}, .status = UPDT_ERR_BOOT_MEDIA},
        {.name = "factory partition update", .args = {"-f", "/volume1/upd@te"}, .status = 255},
        {.name = "pre-update hooks (vault re-keying)", .args = {"-k", "pre"}, .status = 0},
    };
    for (const Case& c : cases) {
        UpdateScenario scenario;
        Appliance& box = scenario.box();
        Prepare(scenario);
        if (c.args.size() == 2 && c.args[0] == "-k") {
            box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23722\"\n");  // re-keys the vault
        }
        const std::string factory_loader = scenario.FactoryFile("boot/grub/stage2");
        auto r = RunWithLockWaitsTimingOut(
            box, c.args,
            std::string(sandbox::kOtherUserTool) + " make-boot-lock\n" +
                sandbox::OtherUserStarts(Tool(std::string("hold-boot-lock ") + kLockHolderPid)));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, c.status) << c.name << box.Syslog().Dump();
        const std::string holder = box.ReadFile(kLockHolderPid);
        ASSERT_FALSE(holder.empty()) << c.name;
        EXPECT_TRUE(box.Syslog().Contains(
            "the boot lock was not free within 180 seconds; the last process to change it was " +
            holder))
            << c.name << box.Syslog().Dump();
        EXPECT_TRUE(box.Syslog().Has("Wait fail")) << c.name;
        const std::vector<double> bounds = LockWaitBounds(box.ReadFile(kLockTrace));
        EXPECT_FALSE(bounds.empty()) << c.name;
        for (double bound : bounds) {
            EXPECT_TRUE(bound > 179.0 && bound <= 180.0)
                << c.name << ": a wait of " << bound << " s";
        }
        // Nothing was mounted: neither partition changed.
        EXPECT_EQ(scenario.BootFile("zImage").substr(0, 10), "old kernel") << c.name;
        EXPECT_EQ(scenario.FactoryFile("boot/grub/stage2"), factory_loader) << c.name;
    }
}

// The user made the set before any root program did, and holds it: the set
// is the user's, who could also remove it at will. The program removes it,
// makes its own and completes the update.
TEST(OtherUserShared, BootLockMadeByTheUserIsReplaced) {
    UpdateScenario scenario;
    Appliance& box = scenario.box();
    Prepare(scenario);
    auto r = scenario.Run({}, WithRunDeadline(sandbox::OtherUserStarts(
                                  Tool(std::string("hold-boot-lock --create ") + kLockHolderPid))));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << box.Syslog().Dump();
    EXPECT_EQ(Problems(scenario), "");
    EXPECT_TRUE(box.Syslog().Contains(
        "the boot lock 0x09335808 was made by user 1000 (owner 1000): removing it"))
        << box.Syslog().Dump();
}

// The user waits until the program holds the boot lock (the install flag
// reads 1), then queues for it, to get it the moment the program lets it go
// before its verification pause, and keep it. The set is root's alone: the
// user may not even queue, and the update verifies its boot set and completes.
TEST(OtherUserShared, BootLockIsClosedToTheUser) {
    UpdateScenario scenario;
    Appliance& box = scenario.box();
    Prepare(scenario);
    auto r = scenario.Run(
        {}, WithRunDeadline(sandbox::OtherUserStarts(Tool(
                "take-boot-lock-once-held /proc/sys/kernel/velk_install_flag /tmp/lock-taken"))));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << box.Syslog().Dump();
    EXPECT_EQ(Problems(scenario), "");
    EXPECT_EQ(box.ReadFile("/tmp/lock-taken"), "refused: Permission denied");
}

// The user makes the set and removes it again in a loop before any root
// program made it, so that it vanishes between the program's looks. The
// program mounts only with the lock held: the update completes, or, when the
// user won every round, fails before the boot partition changed.
TEST(OtherUserShared, BootLockChurnedByTheUserIsNeverSkipped) {
    UpdateScenario scenario;
    Appliance& box = scenario.box();
    Prepare(scenario);
    auto r = scenario.Run({}, WithRunDeadline(sandbox::OtherUserStarts(Tool("churn-boot-lock"))));
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(box.Syslog().Contains("semop fail semid -1")) << box.Syslog().Dump();
    if (r.exit_status == 0) {
        EXPECT_EQ(Problems(scenario), "");
    } else {
        EXPECT_EQ(r.exit_status, UPDT_ERR_BOOT_MEDIA) << box.Syslog().Dump();
        EXPECT_TRUE(box.Syslog().Contains("not mounting /dev/velkboot2 without the boot lock"));
        EXPECT_EQ(scenario.BootFile("zImage").substr(0, 10), "old kernel");
    }
}

// The user keeps an exclusive flock on the progress file (root's, from an
// earlier run) for the whole update: every record still reaches the file at
// the name, which is replaced whole; the log says so once.
TEST(OtherUserShared, ProgressFileLockedByTheUserGetsTheFinalRecord) {
    struct Case {
        const char* name;
        bool refused;       // a too old system: the update ends at once
        const char* stale;  // the earlier run's record
        const char* final;  // this run's, up to the second colon
        int status;
    };
    const Case cases[] = {
        {.name = "failing update",
         .refused = true,
         .stale = "R:0:      ",
         .final = "A:-20:",
         .status = UPDT_ERR_TOO_OLD},
        {.name = "complete update",
         .refused = false,
         .stale = "P:-16:      ",
         .final = "R:0:",
         .status = 0},
    };
    for (const Case& c : cases) {
        UpdateScenario scenario;
        Appliance& box = scenario.box();
        if (c.refused) scenario.SetSystemVersion({.major = 4, .minor = 3, .build = 4000});
        box.WriteFile(kProgress, c.stale);
        auto r =
            scenario.Run({}, WithRunDeadline(sandbox::OtherUserPlants(
                                 "exec 3</tmp/update.progress && flock -x 3", "exec sleep 1000")));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, c.status) << c.name << box.Syslog().Dump();
        const std::string progress = box.Progress();
        EXPECT_EQ(progress.substr(0, progress.find(':', 2) + 1), c.final) << c.name;
        struct stat st;
        ASSERT_EQ(lstat(box.HostPath(kProgress).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0644);
        EXPECT_EQ(LinesWith(box,
                            "/tmp/update.progress is locked by another process: its records "
                            "replace it whole"),
                  1)
            << c.name << box.Syslog().Dump();
    }
}

// The user puts a folder of its own at the boot mount point and puts it there
// again the moment it is removed or moved away (an inotify loop). The program
// exchanges it for a folder of root's in one step: the update completes, and
// nothing is ever mounted on, or written into, the user's folder.
TEST(OtherUserShared, MountPointRacedByTheUserIsNeverMountedOn) {
    UpdateScenario scenario;
    Appliance& box = scenario.box();
    Prepare(scenario);
    auto r = scenario.Run(
        {}, WithRunDeadline(sandbox::OtherUserStarts(Tool("keep-name /tmp/bootmnt dir"))));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << box.Syslog().Dump();
    EXPECT_EQ(Problems(scenario), "");
    EXPECT_TRUE(IsFolderOfRoot(box, "/tmp/bootmnt"));
    EXPECT_TRUE(box.Syslog().Contains("/tmp/bootmnt belongs to user 1000: moving it aside"))
        << box.Syslog().Dump();
    EXPECT_TRUE(box.Syslog().Contains("/tmp/bootmnt moved aside to /tmp/bootmnt.moved-"))
        << box.Syslog().Dump();
    for (const std::string& name : box.ListDir("/tmp")) {
        if (name.rfind("bootmnt.moved-", 0) != 0) continue;
        EXPECT_TRUE(box.ListDir("/tmp/" + name).empty()) << name << " holds files";
    }
}

// A process of the user's waits for the boot partition to be mounted at
// /tmp/bootmnt, to make it its current folder and stay, so that the unmount
// before the verification finds it busy. The program mounts in a namespace of
// its own: the user never sees the mount, and the update verifies and
// completes.
TEST(OtherUserShared, BootMountIsOutOfTheUsersReach) {
    UpdateScenario scenario;
    Appliance& box = scenario.box();
    Prepare(scenario);
    const std::string sit =
        "exec " + std::string(sandbox::kOtherUserTool) + " sit-in-mount /tmp/bootmnt /tmp/sitting";
    auto r = scenario.Run({}, WithRunDeadline(sandbox::AsOtherUserInBackground(sit)));
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(box.Exists("/tmp/sitting"));  // the user never saw a mount there
    EXPECT_EQ(r.exit_status, 0) << box.Syslog().Dump();
    EXPECT_EQ(Problems(scenario), "");
    EXPECT_FALSE(box.Syslog().Contains("failed to unmount")) << box.Syslog().Dump();
}

// The user keeps a folder of its own (which cannot simply be removed) at one
// of the program's fixed names in /tmp, and puts one there again the moment
// the name is removed or moved away (an inotify loop), before the program can
// create its file. The program's new file takes the name in one step and the
// user's folder is kept aside (logged with its owner): the step the name
// serves completes.
TEST(OtherUserShared, FixedNamesInTmpRacedByTheUserStillServe) {
    struct Case {
        const char* name;
        bool database_dump;  // an old system's update ends with it (-r: small update)
    };
    const Case cases[] = {
        {.name = "/tmp/cksum.tmp", .database_dump = false},  // the boot partition's verification
        {.name = "/tmp/checksum.velk.tmp",
         .database_dump = false},  // the boot partition's new manifest
        {.name = "/tmp/checksum.velk.boot1",
         .database_dump = false},  // GRUB on the factory partition
        {.name = "/tmp/checksum.velk.recover", .database_dump = false},  // the recovery copy
        {.name = "/tmp/.@DDPGDUMP.sh", .database_dump = true},
    };
    constexpr char kDumpTool[] = "/usr/bin/pg_dumpall";
    for (const Case& c : cases) {
        UpdateScenario scenario;
        Appliance& box = scenario.box();
        Prepare(scenario);
        std::vector<std::string> args;
        if (c.database_dump) {
            scenario.SetSystemVersion({.major = 5, .minor = 2, .build = 5873});
            box.InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh", "exit 0");
            // Writes the dump named by -f, as pg_dumpall does.
            box.InstallTool(kDumpTool,
                            "while [ $# -gt 1 ]; do [ \"$1\" = -f ] && out=$2; shift; done\n"
                            "echo dump > \"$out\"\n");
            args = {"-r", "/volume1"};
        }
        auto r = scenario.Run(args, WithRunDeadline(sandbox::OtherUserStarts(
                                        Tool(std::string("keep-name ") + c.name + " dir"))));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, 0) << c.name << box.Syslog().Dump();
        EXPECT_TRUE(
            box.Syslog().Contains(std::string(c.name) + " belongs to user 1000: moving it aside"))
            << c.name << box.Syslog().Dump();
        if (c.database_dump) {
            EXPECT_EQ(box.ToolCalls(kDumpTool).size(), 1u) << c.name;
            EXPECT_FALSE(box.Syslog().Contains("Failed to dump pgsql database.")) << c.name;
            continue;
        }
        EXPECT_EQ(Problems(scenario), "") << c.name;
        EXPECT_TRUE(
            box.Syslog().Has("updater: successfully backup image for System Migration in path "
                             "(/tmpRoot/.velk/patch)."))
            << c.name;
    }
}

}  // namespace
