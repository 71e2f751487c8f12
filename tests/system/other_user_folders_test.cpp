// Another user of the appliance (uid 1000, no capabilities) owns or may write
// a folder that the program reads from or writes into as root: a package's
// folder, the database folder, the update archive. What the user puts there
// never blocks the program, never shows it a root file through a link, never
// leads its writes elsewhere, and never runs as root: an archive that others
// may change is refused before anything runs from it. Every run has a
// deadline.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/sandbox/end_state.h"
#include "tests/sandbox/other_user.h"
#include "tests/sandbox/precheck_scenario.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::Appliance;
using sandbox::RunOptions;
using sandbox::UpdateScenario;
using sandbox::WithRunDeadline;

// A folder of the appliance that belongs to the other user.
void MakeUsersFolder(Appliance& box, const std::string& inside) {
    box.MakeDir(inside);
    ASSERT_EQ(chown(box.HostPath(inside).c_str(), sandbox::kOtherUid, sandbox::kOtherUid), 0);
}

uid_t OwnerOf(const Appliance& box, const std::string& inside) {
    struct stat st {};
    return lstat(box.HostPath(inside).c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// The document editor's INFO file, in its package's folder (the user's), is
// a FIFO or a link to a root-only file with a version that would bring a
// notice. The pre-check neither blocks on the FIFO nor reads through the
// link: no version, no notice.
TEST(OtherUserFolders, PackageInfoIsReadOnlyAsAFileOfItsOwn) {
    struct Case {
        const char* name;
        const char* plant;
    };
    const Case cases[] = {
        {.name = "FIFO", .plant = "mkfifo -m 644 /var/packages/Tabulix/INFO"},
        {.name = "link to a root-only file",
         .plant = "ln -s /etc/velk-secret.conf /var/packages/Tabulix/INFO"},
    };
    for (const Case& c : cases) {
        sandbox::PreCheckScenario scenario;
        Appliance& box = scenario.box();
        MakeUsersFolder(box, "/var/packages/Tabulix");
        box.WriteFile("/etc/velk-secret.conf", "version=\"2.0\"\n", 0600);
        auto r = scenario.Run({"-p"}, WithRunDeadline(sandbox::AsOtherUser(c.plant)));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, 0) << c.name << box.Syslog().Dump();
        EXPECT_EQ(scenario.Result(), sandbox::PreCheckResult("yes", "")) << c.name;
        EXPECT_TRUE(
            box.Syslog().Contains("Failed to get Docuvo version [0x0900 file_get_key_value:"))
            << c.name << box.Syslog().Dump();
    }
}

// An old system's update ends with a dump of its database into the database
// folder, which belongs to the database's account (here the other user). The
// user points the dump's two names there at root's files: both stay as they
// were. Without links, the dump is made, by the account itself.
TEST(OtherUserFolders, DatabaseDumpWritesOnlyWhereTheDatabaseAccountMay) {
    constexpr char kFolder[] = "/volume1/@database/pgsql";
    const std::string dump = std::string(kFolder) + "/pgsql-32bit.sql";
    const std::string dump_log = std::string(kFolder) + "/pg_upgrade_dump.log";
    constexpr char kRootFile[] = "/etc/victim";
    constexpr char kRootLog[] = "/etc/victim.log";
    constexpr char kRootText[] = "root's\n";
    for (bool links : {true, false}) {
        UpdateScenario scenario;
        Appliance& box = scenario.box();
        scenario.SetSystemVersion({.major = 5, .minor = 2, .build = 5873});
        box.InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh", "exit 0");
        // Writes the dump named by -f, as pg_dumpall does, and says who it is.
        box.WriteFile("/usr/bin/pg_dumpall",
                      "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -f ] && out=$2; shift; done\n"
                      "echo \"dump by $(id -u)\" > \"$out\"\necho \"dumped by $(id -u)\"\n",
                      0755);
        box.MakeDir("/volume1/@database");
        MakeUsersFolder(box, kFolder);
        box.MakeDir("/var/services");
        box.Symlink(kFolder, "/var/services/pgsql");
        box.WriteFile(kRootFile, kRootText);
        box.WriteFile(kRootLog, kRootText);
        const std::string plant = "ln -s " + std::string(kRootFile) + " " + dump + " && ln -s " +
                                  kRootLog + " " + dump_log;
        auto r = scenario.Run({"-r", "/volume1"},
                              WithRunDeadline(links ? sandbox::AsOtherUser(plant) : ""));
        EXPECT_FALSE(r.timed_out) << links;
        EXPECT_EQ(r.exit_status, 0) << links << box.Syslog().Dump();
        EXPECT_EQ(box.ReadFile(kRootFile), kRootText) << links;
        EXPECT_EQ(box.ReadFile(kRootLog), kRootText) << links;
        if (!links) {
            EXPECT_EQ(box.ReadFile(dump), "dump by 1000\n");
            EXPECT_EQ(box.ReadFile(dump_log), "dumped by 1000\n");
            EXPECT_EQ(OwnerOf(box, dump), sandbox::kOtherUid);
            EXPECT_EQ(OwnerOf(box, dump_log), sandbox::kOtherUid);
        }
    }
}

// The dump runs as the database account, and a change of user clears a
// process's parent-death signal: killed during the dump, the program still
// takes it along.
TEST(OtherUserFolders, DatabaseDumpOfTheAccountDiesWithTheProgram) {
    constexpr char kFolder[] = "/volume1/@database/pgsql";
    UpdateScenario scenario;
    Appliance& box = scenario.box();
    scenario.SetSystemVersion({.major = 5, .minor = 2, .build = 5873});
    box.InstallTool("/usr/velk/etc.defaults/rc.sysv/S20pgsql.sh", "exit 0");
    box.WriteFile("/usr/bin/pg_dumpall",
                  "#!/bin/sh\necho $PPID > /tmp/dump-parent\nsleep 1\ntouch /tmp/dump-outlived\n",
                  0755);
    box.MakeDir("/volume1/@database");
    MakeUsersFolder(box, kFolder);
    box.MakeDir("/var/services");
    box.Symlink(kFolder, "/var/services/pgsql");
    RunOptions options = WithRunDeadline(
        "(while [ ! -s /tmp/dump-parent ]; do sleep 0.05; done; kill -9 $(cat /tmp/dump-parent)) "
        "&");
    options.after = "sleep 2";  // time for a dump that outlived the program to show
    auto r = scenario.Run({"-r", "/volume1"}, options);
    EXPECT_EQ(r.exit_status, 128 + 9) << box.Syslog().Dump();
    EXPECT_TRUE(box.Exists("/tmp/dump-parent"));
    EXPECT_FALSE(box.Exists("/tmp/dump-outlived"));
}

// The archive folder, or the program in it that the update runs as root,
// can be changed by the other user. The update and the factory partition's
// update (-f) refuse it before anything runs from it: exit 3, the entry and
// its owner logged; the archive's hook (which leaves a marker) never runs and
// no partition changes.
TEST(OtherUserFolders, ArchiveThatOthersMayChangeIsRefused) {
    constexpr char kArchive[] = "/volume1/upd@te";
    const std::string hook = std::string(kArchive) + "/updater_manutil";
    constexpr char kHookRan[] = "/tmp/hook-ran";
    const std::string hook_text = std::string("#!/bin/sh\nid -u > ") + kHookRan + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string entry;  // what may be changed
        uid_t owner;
        mode_t mode;
        bool user_rewrites_hook;
    };
    const Case cases[] = {
        {.name = "archive folder that others may write",
         .args = {},
         .entry = kArchive,
         .owner = 0,
         .mode = 0777,
         .user_rewrites_hook = false},
        {.name = "archive folder of the user's",
         .args = {},
         .entry = kArchive,
         .owner = sandbox::kOtherUid,
         .mode = 0755,
         .user_rewrites_hook = false},
        {.name = "hook of the user's",
         .args = {},
         .entry = hook,
         .owner = sandbox::kOtherUid,
         .mode = 0755,
         .user_rewrites_hook = true},
        {.name = "hook that others may write",
         .args = {},
         .entry = hook,
         .owner = 0,
         .mode = 0777,
         .user_rewrites_hook = true},
        {.name = "-f, archive folder that others may write",
         .args = {"-f", kArchive},
         .entry = kArchive,
         .owner = 0,
         .mode = 0777,
         .user_rewrites_hook = false},
    };
    for (const Case& c : cases) {
        UpdateScenario scenario;
        Appliance& box = scenario.box();
        sandbox::GiveArchiveNewGrub(scenario);
        scenario.WriteArchiveFile("updater_manutil", hook_text, 0755);
        const std::string factory_loader = scenario.FactoryFile("boot/grub/stage2");
        const std::string host = box.HostPath(c.entry);
        ASSERT_EQ(chown(host.c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(host.c_str(), c.mode), 0);
        // The user makes the hook theirs: it still says who runs it.
        const std::string rewrite =
            c.user_rewrites_hook ? sandbox::AsOtherUser("printf '" + hook_text + "echo mine >> " +
                                                        kHookRan + "\\n' > " + hook)
                                 : "";
        auto r = scenario.Run(c.args, WithRunDeadline(rewrite));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, UPDT_ERR_ENTER_ARCHIVE) << c.name << box.Syslog().Dump();
        char mode[8];
        snprintf(mode, sizeof(mode), "%o", static_cast<unsigned>(c.mode));
        EXPECT_TRUE(box.Syslog().Contains("refused to use the archive: " + c.entry +
                                          " belongs to user " + std::to_string(c.owner) +
                                          " with mode " + mode + ", and only root may change it"))
            << c.name << box.Syslog().Dump();
        EXPECT_FALSE(box.Exists(kHookRan)) << c.name << ": " << box.ReadFile(kHookRan);
        EXPECT_EQ(scenario.BootFile("zImage").substr(0, 10), "old kernel") << c.name;
        EXPECT_EQ(scenario.FactoryFile("boot/grub/stage2"), factory_loader) << c.name;
        if (c.args.empty()) {
            EXPECT_EQ(box.Progress().substr(0, 5), "A:-3:") << c.name;
        }
    }
}

}  // namespace
