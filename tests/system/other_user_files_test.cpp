// Another user of the appliance (uid 1000, no capabilities) plants files in
// the world-writable /tmp before and during runs of the real program: at the
// status and result files, at the markers, at the boot mount point, in a
// folder on a careless PATH. The program trusts only files and folders of
// root there: what the user planted is replaced, moved aside or ignored, and
// nothing the user does makes a run hang (every run has a deadline) or
// changes its outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/sandbox/other_user.h"
#include "tests/sandbox/precheck_scenario.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"
#include "updater/precheck/precheck.h"

namespace {

using sandbox::Appliance;
using sandbox::OtherUserPlants;
using sandbox::PreCheckScenario;
using sandbox::RunOptions;
using sandbox::UpdateScenario;
using sandbox::WithRunDeadline;

constexpr char kProgress[] = "/tmp/update.progress";
constexpr char kMessage[] = "/tmp/update.message";
constexpr char kResult[] = "/tmp/customized_reason";
constexpr char kTooOldMessage[] = "extramsg=\"Please upgrade to KOS 5.0 first.\"\n";
constexpr char kDrBlocked[] = "Disaster recovery blocks this update.<br>";

// Whether inside is a file of root, mode 0644, with one name.
bool IsFileOfRoot(const Appliance& box, const std::string& inside) {
    struct stat st;
    return lstat(box.HostPath(inside).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & 07777) == 0644 && st.st_nlink == 1;
}

// The content of inside when it is a regular file ("" else: a FIFO would block).
std::string FileText(const Appliance& box, const std::string& inside) {
    struct stat st;
    return lstat(box.HostPath(inside).c_str(), &st) == 0 && S_ISREG(st.st_mode)
               ? box.ReadFile(inside)
               : "";
}

// A root-only file that a hard link or a link at a status file's name leads
// to. It lives in /tmp: a hard link cannot reach across the sandbox's mounts.
constexpr char kSecret[] = "/tmp/.velk-secret";
constexpr char kSecretText[] = "root only\n";

// The user plants at a status file before an update (a complete one, or one
// refused for a too old system, which writes the message file).
struct StatusPlant {
    const char* name;
    const char* path;
    bool refused;
    const char* plant;    // shell, as the other user
    const char* hold;     // shell, as the other user, left running
    const char* as_root;  // shell, as root, after the user's plant
};

const StatusPlant kStatusPlants[] = {
    {"FIFO at the progress file, its pipe filled", kProgress, false,
     "mkfifo -m 666 /tmp/update.progress && exec 3<>/tmp/update.progress && "
     "head -c 65536 /dev/zero >&3",
     "exec sleep 1000", ""},
    {"FIFO at the message file", kMessage, true, "mkfifo -m 666 /tmp/update.message", "", ""},
    {"the user's file at the progress file", kProgress, false,
     "printf 'P:60:      ' > /tmp/update.progress && chmod 666 /tmp/update.progress", "", ""},
    {"the user's file at the message file", kMessage, true,
     "echo 'extramsg=\"theirs\"' > /tmp/update.message && chmod 666 /tmp/update.message", "", ""},
    // With fs.protected_hardlinks = 1 the kernel refuses the user's link; root
    // then makes it, as a kernel without that protection would let the user.
    {"hard link at the progress file to a root-only file", kProgress, false,
     "ln /tmp/.velk-secret /tmp/update.progress 2>/dev/null; true", "",
     "[ -e /tmp/update.progress ] || ln /tmp/.velk-secret /tmp/update.progress"},
    {"link at the progress file to a root-only file", kProgress, false,
     "ln -s /tmp/.velk-secret /tmp/update.progress", "", ""},
};

TEST(OtherUser, StatusFilesAreNeverWrittenThroughWhatTheUserPlanted) {
    for (const StatusPlant& c : kStatusPlants) {
        UpdateScenario scenario;
        Appliance& box = scenario.box();
        box.WriteFile(kSecret, kSecretText, 0600);
        if (c.refused) scenario.SetSystemVersion({.major = 4, .minor = 3, .build = 4000});
        auto r =
            scenario.Run({}, WithRunDeadline(OtherUserPlants(c.plant, c.hold) + "\n" + c.as_root));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, c.refused ? UPDT_ERR_TOO_OLD : UPDT_OK)
            << c.name << box.Syslog().Dump();
        EXPECT_TRUE(IsFileOfRoot(box, c.path)) << c.name;
        EXPECT_EQ(FileText(box, kProgress).substr(0, 6), c.refused ? "A:-20:" : "R:0:  ") << c.name;
        if (c.refused) {
            EXPECT_EQ(FileText(box, kMessage), kTooOldMessage) << c.name;
        }
        EXPECT_EQ(box.ReadFile(kSecret), kSecretText) << c.name;
    }
}

// The pre-check removes its result file and writes it again later: the user
// plants in between (the package tool, which the check runs between the two
// on an active cluster node, plants for them).
TEST(OtherUser, PreCheckResultIsNeverWrittenThroughWhatTheUserPlanted) {
    struct Case {
        const char* name;
        const char* plant;
        bool disaster_recovery;  // runs: the verdict blocks the update
    };
    const Case cases[] = {
        {.name = "FIFO",
         .plant = "mkfifo -m 666 /tmp/customized_reason",
         .disaster_recovery = false},
        {.name = "the user's file",
         .plant = "printf 'can_continue=yes\\n' > /tmp/customized_reason && chmod 666 "
                  "/tmp/customized_reason",
         .disaster_recovery = true},
    };
    for (const Case& c : cases) {
        PreCheckScenario scenario;
        Appliance& box = scenario.box();
        scenario.SetHighAvailability(true, true);
        box.InstallTool(PreCheckScenario::kPackageTool, sandbox::AsOtherUser(c.plant) + "\nexit 1");
        if (c.disaster_recovery) box.WriteFile("/etc/velkinfo.conf", "runsystemdr=\"yes\"\n");
        auto r = scenario.Run({"-p"}, WithRunDeadline());
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, c.disaster_recovery ? kPreCheckReport : 0)
            << c.name << box.Syslog().Dump();
        EXPECT_FALSE(scenario.PackageToolCalls().empty()) << c.name;  // the user planted
        EXPECT_TRUE(IsFileOfRoot(box, kResult)) << c.name;
        EXPECT_EQ(FileText(box, kResult), c.disaster_recovery
                                              ? sandbox::PreCheckResult("no", kDrBlocked)
                                              : sandbox::PreCheckResult("yes", ""))
            << c.name;
    }
}

// A marker counts only as a file of root closed to others. The user's own
// marker flips nothing: the answer is the configuration's, as without it.
TEST(OtherUser, MarkersOfTheUserFlipNoCheck) {
    struct Case {
        const char* name;
        const char* markers;  // the user's, space-separated
        const char* conf;     // /etc/velkinfo.conf
        bool passive;         // /tmp/.ha.running of root, no role marker of root
        int status;           // of "updater -p"
        bool blocked;         // the result file blocks the update (else: none)
    };
    const Case cases[] = {
        {.name = "skip marker of the disaster-recovery check",
         .markers = "/tmp/.skip_dr_upgrade_check",
         .conf = "runsystemdr=\"yes\"\n",
         .passive = false,
         .status = kPreCheckReport,
         .blocked = true},
        {.name = "disaster recovery not running",
         .markers = "/tmp/.systemdr.not.running",
         .conf = "runsystemdr=\"yes\"\n",
         .passive = false,
         .status = kPreCheckReport,
         .blocked = true},
        {.name = "active role on a passive node",
         .markers = "/tmp/ha_role_active",
         .conf = "runsystemdr=\"yes\"\n",
         .passive = true,
         .status = 0,
         .blocked = false},
        {.name = "disaster recovery running",
         .markers = "/tmp/.systemdr.running",
         .conf = "runsystemdr=\"no\"\n",
         .passive = false,
         .status = 0,
         .blocked = false},
    };
    for (const Case& c : cases) {
        PreCheckScenario scenario;
        Appliance& box = scenario.box();
        box.WriteFile("/etc/velkinfo.conf", c.conf);
        if (c.passive) scenario.SetHighAvailability(true, false);
        auto r = scenario.Run(
            {"-p"}, WithRunDeadline(sandbox::AsOtherUser(std::string("touch ") + c.markers)));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, c.status) << c.name << box.Syslog().Dump();
        EXPECT_EQ(scenario.Result(), c.blocked
                                         ? sandbox::PreCheckResult("no", kDrBlocked)
                                         : (c.passive ? "" : sandbox::PreCheckResult("yes", "")))
            << c.name;
        EXPECT_TRUE(box.Syslog().Contains(std::string(c.markers) +
                                          " is not a file of root closed to others: ignored"))
            << c.name << box.Syslog().Dump();
    }
}

// The cluster markers decide whether -k pre prepares the peer.
TEST(OtherUser, ClusterMarkersOfTheUserDecideNothing) {
    constexpr char kClusterTool[] = "/usr/velk/velkha/sbin/velkha";
    constexpr char kCrmNode[] = "/bin/crm_node";
    struct Case {
        const char* name;
        const char* markers;  // the user's
        bool cluster;         // the configuration runs the cluster, this node active
        int status;
        bool peer_told;
    };
    const Case cases[] = {
        // Without the markers there is no cluster: nothing to do.
        {.name = "cluster running on this node",
         .markers = "/tmp/.ha.running /tmp/ha_role_active",
         .cluster = false,
         .status = 0,
         .peer_told = false},
        // The configuration says the cluster runs: the peer is prepared.
        {.name = "cluster not running",
         .markers = "/tmp/.ha.not.running",
         .cluster = true,
         .status = 0,
         .peer_told = true},
    };
    for (const Case& c : cases) {
        Appliance box;
        box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23723\"\n");
        if (c.cluster) {
            box.WriteFile("/etc.defaults/velkinfo.conf", "support_ha=\"yes\"\n");
            box.WriteFile("/etc/velkinfo.conf", "runha=\"yes\"\n");
            box.WriteFile("/tmp/ha_role_active", "");
            box.WriteFile("/tmp/ha/handle_ais.sh", "\"STRUCT  \")\n", 0755);
        }
        box.InstallTool(kClusterTool,
                        "case \"$1\" in --status) echo healthy ;; --remote-name) echo peer ;; "
                        "--remote-drbdip) echo 127.0.0.1 ;; esac");
        box.InstallTool("/usr/bin/rsync", "exit 0");
        box.InstallTool(kCrmNode, "exit 0");
        auto r = box.Run({"-k", "pre"},
                         WithRunDeadline(sandbox::AsOtherUser(std::string("touch ") + c.markers)));
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(r.exit_status, c.status) << c.name << box.Syslog().Dump();
        EXPECT_EQ(box.ToolCalls(kCrmNode).size(), c.peer_told ? 1u : 0u) << c.name;
        EXPECT_EQ(box.ToolCalls(kClusterTool).empty(), !c.peer_told) << c.name;
    }
}

// The dual-head markers decide whether a failed recovery copy fails the update.
TEST(OtherUser, DualHeadMarkersOfTheUserDecideNothing) {
    struct Case {
        const char* marker;  // the user's
        bool dual_head;      // the model
        int status;
    };
    for (const Case& c :
         {Case{
              .marker = "/tmp/.not.dualhead", .dual_head = true, .status = UPDT_ERR_RECOVER_BACKUP},
          Case{.marker = "/tmp/.dualhead", .dual_head = false, .status = UPDT_OK}}) {
        UpdateScenario scenario;
        scenario.SetModel({.dual_head = c.dual_head});
        // 26 more files make more system patch files than the listing holds:
        // the recovery copy fails.
        for (int i = 0; i < 26; ++i) {
            scenario.box().WriteFile(scenario.ArchivePath("extra" + std::to_string(i) + ".bin"),
                                     "x");
        }
        scenario.RewriteArchiveManifest();
        auto r = scenario.Run(
            {}, WithRunDeadline(sandbox::AsOtherUser(std::string("touch ") + c.marker)));
        EXPECT_EQ(r.exit_status, c.status) << c.marker << scenario.box().Syslog().Dump();
        EXPECT_TRUE(
            IsFileOfRoot(scenario.box(), c.dual_head ? "/tmp/.dualhead" : "/tmp/.not.dualhead"))
            << c.marker;
    }
}

// Started with umask 000, the program still creates nothing that others may
// write: every file it leaves in /tmp and its log are 0644.
TEST(OtherUser, CreatedFilesAreClosedToOthersWhateverTheUmask) {
    const RunOptions options = WithRunDeadline("umask 000");
    UpdateScenario update;
    update.SetSystemVersion({.major = 4, .minor = 3, .build = 4000});  // refused: a message
    EXPECT_EQ(update.Run({}, options).exit_status, UPDT_ERR_TOO_OLD);
    PreCheckScenario precheck;
    precheck.box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"yes\"\n");
    EXPECT_EQ(precheck.Run({"-p"}, options).exit_status, kPreCheckReport);

    for (Appliance* box : {&update.box(), &precheck.box()}) {
        std::vector<std::string> created;
        for (const std::string& name : box->ListDir("/tmp")) created.push_back("/tmp/" + name);
        created.push_back("/var/log/velkupdate.log");
        EXPECT_GE(created.size(), 3u);
        for (const std::string& path : created) {
            struct stat st;
            ASSERT_EQ(lstat(box->HostPath(path).c_str(), &st), 0) << path;
            EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u) << path;
        }
    }
    EXPECT_TRUE(update.box().Exists(kMessage));
    EXPECT_TRUE(precheck.box().Exists(kResult));
    EXPECT_TRUE(precheck.box().Exists("/tmp/.systemdr.running"));
}

// A root that started the program with a folder of the user's first on its
// PATH: command lines that name their tool without a path ("cp -f ...") still
// run the system's tools.
TEST(OtherUser, CarelessPathDoesNotRunTheUsersTools) {
    UpdateScenario scenario;
    RunOptions options = WithRunDeadline(sandbox::AsOtherUser(
        "mkdir -m 755 /tmp/bin && for tool in cp mv rm mkdir grep sync; do "
        "printf '#!/bin/sh\\ntouch /tmp/bin/ran-$(id -u)\\nexec /usr/bin/%s \"$@\"\\n' $tool "
        "> /tmp/bin/$tool; chmod 755 /tmp/bin/$tool; done"));
    options.path_env = "/tmp/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    auto r = scenario.Run({}, options);
    EXPECT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_FALSE(scenario.box().Exists("/tmp/bin/ran-0"));
    EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel());
}

// The boot mount point taken by the user: moved aside (with what it holds),
// made again by root, and the update goes on. A hard link there to a file of
// root's (the kernel refuses the user's link with fs.protected_hardlinks = 1,
// which is global, so root makes it as a kernel without that protection would
// let the user) looks like root's own file: it is moved aside too, and the
// file it names stays whole.
TEST(OtherUser, BootMountPointOfTheUserIsMovedAside) {
    struct Case {
        const char* name;
        const char* plant;
        const char* as_root;  // shell, as root, after the user's plant
        const char* logged;   // why it was moved
    };
    const Case cases[] = {
        {.name = "folder",
         .plant = "mkdir -m 777 /tmp/bootmnt && echo mine > /tmp/bootmnt/kept",
         .as_root = "",
         .logged = "/tmp/bootmnt belongs to user 1000: moving it aside"},
        {.name = "link",
         .plant = "ln -s /volume1 /tmp/bootmnt",
         .as_root = "",
         .logged = "/tmp/bootmnt belongs to user 1000: moving it aside"},
        {.name = "hard link to a file of root's",
         .plant = "ln /tmp/.velk-secret /tmp/bootmnt 2>/dev/null; true",
         .as_root = "[ -e /tmp/bootmnt ] || ln /tmp/.velk-secret /tmp/bootmnt",
         .logged = "/tmp/bootmnt is not a folder (mode 100600, 2 links): moving it aside"},
    };
    for (const Case& c : cases) {
        UpdateScenario scenario;
        Appliance& box = scenario.box();
        box.WriteFile(kSecret, kSecretText, 0600);
        auto r =
            scenario.Run({}, WithRunDeadline(sandbox::AsOtherUser(c.plant) + "\n" + c.as_root));
        EXPECT_EQ(r.exit_status, 0) << c.name << box.Syslog().Dump();
        EXPECT_TRUE(scenario.BootFile("zImage") == scenario.NewKernel()) << c.name;
        struct stat st;
        ASSERT_EQ(lstat(box.HostPath("/tmp/bootmnt").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 07777) == 0755)
            << c.name;
        std::vector<std::string> aside;
        for (const std::string& name : box.ListDir("/tmp")) {
            if (name.rfind("bootmnt.moved-", 0) == 0) aside.push_back(name);
        }
        ASSERT_EQ(aside.size(), 1u) << c.name;
        if (std::string(c.name) == "folder") {
            EXPECT_EQ(box.ReadFile("/tmp/" + aside[0] + "/kept"), "mine\n");
        }
        EXPECT_EQ(box.ReadFile(kSecret), kSecretText) << c.name;
        EXPECT_TRUE(box.Syslog().Contains(c.logged)) << c.name << box.Syslog().Dump();
        EXPECT_TRUE(
            box.Syslog().Contains("/tmp/bootmnt moved aside to " + std::string("/tmp/") + aside[0]))
            << c.name << box.Syslog().Dump();
    }
}

}  // namespace
