// The high-availability step of -k pre: on the active node of a healthy
// cluster the handler script gets the UPDT_PRE branch, is copied to the peer (a
// real rsync daemon in the sandbox) and the peer is sent UPDT_PRE.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/other_user.h"

namespace {

using sandbox::Appliance;
using sandbox::RunOptions;

constexpr char kClusterTool[] = "/usr/velk/velkha/sbin/velkha";
constexpr char kCrmNode[] = "/bin/crm_node";
constexpr char kRsync[] = "/usr/bin/rsync";
constexpr char kHandler[] = "/tmp/ha/handle_ais.sh";
constexpr char kPeerHandler[] = "/volume1/peer/tmp/ha/handle_ais.sh";
constexpr char kPasswordFile[] = "/reo/wfvi/yrryak/nit/vssydmzu/sonif.vz";

constexpr char kHandlerText[] = R"(#!/bin/sh
case "$1" in
"HELLO")
	say_hello
	;;
"STRUCT  ")
	do_struct
	;;
esac
)";

// The branch as the handler holds it after the edit.
constexpr char kBranch[] = R"branch("UPDT_PRE")
log "[UPDT_PRE]"
{
while [ 1 ]; do
if ([ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ]) && [ "" != "$(/bin/crm status|grep standby|grep "\<$($HA_PREFIX/sbin/velkha --local-name)\>")" ]; then
break
fi
sleep 1
done
count=0
while [ 1 ]; do
if [ -f /tmp/ha/ha_remote_busy ]; then
/bin/rm /tmp/ha/ha_remote_busy
fi
if [ $count -ge 10 ]; then
if [ "" != "$(/bin/crm status|grep Online|grep "\<$($HA_PREFIX/sbin/velkha --local-name)\>")" ]; then
break
fi
count=0
else
count=$(( count + 1 ))
sleep 1
fi
done
}&
;;
)branch";

// The handler with branches inserted before the "STRUCT  ") line.
std::string EditedHandler(int branches = 1) {
    // Each branch goes in at the same offset, just before the STRUCT case. With 2 the text holds
    // two copies of kBranch in a row, the same as a handler edited by two runs.
    std::string text = kHandlerText;
    size_t at = text.find("\"STRUCT  \")");
    for (int i = 0; i < branches; ++i) text.insert(at, kBranch);
    return text;
}

// The peer: an rsync daemon on port 874 of the loopback interface, whose
// module velkha_root takes root with the password of the password file.
constexpr char kDaemonConfig[] = R"(pid file = /run/rsyncd.pid
log file = /var/log/rsyncd.log
use chroot = no
reverse lookup = no
uid = 0
gid = 0
[velkha_root]
	path = /volume1/peer
	read only = no
	auth users = root
	secrets file = /etc/rsyncd.secrets
)";
// Exits 99 if the daemon cannot start. It then polls the module list up to 100 times, 0.1 s apart
// (about 10 s), so the updater starts only once the daemon answers.
constexpr char kStartPeer[] =
    "rsync --daemon --config=/etc/rsyncd.conf --port=874 || exit 99\n"
    "for i in $(seq 1 100); do rsync --port=874 127.0.0.1:: >/dev/null 2>&1 && break; "
    "sleep 0.1; done";

class HaPreHook : public testing::Test {
  protected:
    void SetUp() override {
        // Baseline: a cluster marker, the active-role marker and root's handler at 0755. The
        // cluster tool reports healthy, with peer-node at 127.0.0.1.
        box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23723\"\n");
        box.WriteFile("/tmp/.ha.running", "");
        box.WriteFile("/tmp/ha_role_active", "");
        box.WriteFile(kHandler, kHandlerText, 0755);
        Answer("healthy\\n", "peer-node\\n", "127.0.0.1\\n");
        box.InstallTool(kCrmNode, "exit 0");
        // The same password is in the client's password file and in the daemon's secrets for root,
        // so the copy authenticates against the velkha_root module.
        box.WriteFile(kPasswordFile, "s3cret\n", 0600);
        box.WriteFile("/etc/rsyncd.conf", kDaemonConfig);
        box.WriteFile("/etc/rsyncd.secrets", "root:s3cret\n", 0600);
        box.MakeDir("/volume1/peer");
    }

    // What the cluster tool prints for each query (printf formats).
    void Answer(const std::string& status, const std::string& name, const std::string& address) {
        // Each reply is spliced into a single-quoted printf format. The C++ "healthy\\n" becomes
        // healthy\n in the script, which printf ends with a newline. An empty reply prints
        // nothing.
        box.InstallTool(kClusterTool,
                        "case \"$1\" in\n"
                        "--status) printf '" +
                            status +
                            "' ;;\n"
                            "--remote-name) printf '" +
                            name +
                            "' ;;\n"
                            "--remote-drbdip) printf '" +
                            address +
                            "' ;;\n"
                            "esac");
    }

    sandbox::RunResult RunPreHook(bool with_peer = false) {
        RunOptions options;
        // Without the daemon, a copy to the peer fails unless a test stubs kRsync.
        if (with_peer) options.before = kStartPeer;
        return box.Run({"-k", "pre"}, options);
    }

    Appliance box;
};

TEST_F(HaPreHook, PreparesThePeerThroughItsRsyncModule) {
    auto r = RunPreHook(true);
    ASSERT_EQ(r.exit_status, 0) << r.err << box.Syslog().Dump()
                                << box.ReadFile("/var/log/rsyncd.log");
    // The same edited text on both sides shows that the edit happened before the copy and that the
    // copy carried it.
    EXPECT_EQ(box.ReadFile(kHandler), EditedHandler());
    EXPECT_EQ(box.ReadFile(kPeerHandler), EditedHandler());
    EXPECT_EQ(box.ToolCalls(kCrmNode),
              std::vector<std::string>{"/bin/crm_node --node=peer-node --mesg=UPDT_PRE"});
    // Each query is made exactly once, in this order: status, then remote name, then address.
    EXPECT_EQ(box.ToolCalls(kClusterTool),
              (std::vector<std::string>{kClusterTool + std::string(" --status"),
                                        kClusterTool + std::string(" --remote-name"),
                                        kClusterTool + std::string(" --remote-drbdip")}));
    // A successful hook leaves no syslog line mentioning updater_hook.
    EXPECT_FALSE(box.Syslog().Contains("updater_hook")) << box.Syslog().Dump();

    // Every run inserts the branch again.
    r = RunPreHook(true);
    EXPECT_EQ(r.exit_status, 0);
    // The second run inserts the branch again, so the copied handler now holds two branches.
    EXPECT_EQ(box.ReadFile(kPeerHandler), EditedHandler(2));
}

TEST_F(HaPreHook, NothingToDoRunsNoCommand) {
    struct Case {
        const char* what;
        const char* remove;
        const char* add;
    };
    // Each case removes or adds one thing that should make the hook skip all its work yet still
    // exit 0.
    for (const Case& c : {Case{"cluster not running", "/tmp/.ha.running", nullptr},
                          Case{"passive node", "/tmp/ha_role_active", nullptr},
                          Case{"add-on package", nullptr, "/var/packages/VureDuvezuruzide/INFO"}}) {
        // SetUp rewrites the baseline files, so each case starts from one change to the baseline.
        SetUp();
        if (c.remove) box.Remove(c.remove);
        if (c.add) box.WriteFile(c.add, "package=\"VureDuvezuruzide\"\n");
        auto r = RunPreHook();
        EXPECT_EQ(r.exit_status, 0) << c.what;
        EXPECT_TRUE(box.ToolCalls(kClusterTool).empty()) << c.what;
        EXPECT_TRUE(box.ToolCalls(kCrmNode).empty()) << c.what;
        // The handler is left byte for byte as written, so no edit took place.
        EXPECT_EQ(box.ReadFile(kHandler), kHandlerText) << c.what;
        EXPECT_FALSE(box.Syslog().Contains("updater_hook")) << c.what << box.Syslog().Dump();
        box.Remove("/tmp/.ha.not.running");
        box.Remove("/var/packages");
    }
}

TEST_F(HaPreHook, ClusterToolAnswersDecideTheResult) {
    struct Case {
        std::string status, name, address;
        std::string line;
        int exit_status;
    };
    // 63 characters still appear whole in the not-healthy line. 64 fail as an unreadable status
    // with exit 255.
    const std::string word63(63, 'w'), word64(64, 'w');
    const Case cases[] = {
        {"degraded\\n", "peer-node\\n", "127.0.0.1\\n",
         "updater_hook_pre_lib: HA is not healthy(degraded), skip run pre hook", 0},
        {word63 + "\\n", "peer-node\\n", "127.0.0.1\\n",
         "updater_hook_pre_lib: HA is not healthy(" + word63 + "), skip run pre hook", 0},
        // a word longer than its buffer is refused, never cut
        {word64 + "\\n", "peer-node\\n", "127.0.0.1\\n",
         "updater_hook_pre_lib: Failed to get HA status", 255},
        {"", "peer-node\\n", "127.0.0.1\\n", "updater_hook_pre_lib: Failed to get HA status", 255},
        {"healthy\\n", "", "127.0.0.1\\n", "updater_hook_pre_lib: Failed to get remote host name",
         255},
        {"healthy\\n", " \\n", "127.0.0.1\\n",
         "updater_hook_pre_lib: Failed to get remote host name", 255},
        {"healthy\\n", "peer-node\\n", "", "updater_hook_pre_lib: Failed to get remote drbd ip",
         255},
        {"healthy\\n", "peer-node\\n", "\\r\\n",
         "updater_hook_pre_lib: Failed to get remote drbd ip", 255},
        // Only an IP address: anything else could name another host or module.
        {"healthy\\n", "peer-node\\n", "127.0.0.1::other/x\\n",
         "updater_hook_pre_lib: Failed to get remote drbd ip", 255},
        {"healthy\\n", "peer-node\\n", "peer.example\\n",
         "updater_hook_pre_lib: Failed to get remote drbd ip", 255},
    };
    for (const Case& c : cases) {
        SetUp();
        box.Syslog().Clear();
        Answer(c.status, c.name, c.address);
        auto r = RunPreHook();
        EXPECT_EQ(r.exit_status, c.exit_status) << c.line;
        // Every case, skipped or failed, logs its reason at LOG_ERR.
        EXPECT_EQ(box.Syslog().SeverityOf(c.line), LOG_ERR) << c.line << box.Syslog().Dump();
        // The hard-hook interruption line appears exactly when the exit status is 255, not for the
        // skip cases that exit 0.
        EXPECT_EQ(box.Syslog().Has(
                      "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=255"),
                  c.exit_status == 255)
            << c.line;
        // An answer that is bad or not healthy stops the hook before the handler is edited or the
        // peer is told anything.
        EXPECT_EQ(box.ReadFile(kHandler), kHandlerText) << c.line;
        EXPECT_TRUE(box.ToolCalls(kCrmNode).empty()) << c.line;
    }
}

// The handler is edited as root here and run as root on the peer: unless it
// and /tmp/ha are root's and closed to others, nothing is edited, nothing
// reaches the peer's module, and the hook fails as a failed edit. Another user
// (uid 1000) plants, then the real rsync daemon serves as the peer.
TEST_F(HaPreHook, HandlerAnotherUserCouldWriteNeverReachesThePeer) {
    // The planted script runs a command and still holds the STRUCT marker, so an edit would find
    // its insertion point if the hook went ahead.
    const std::string payload = R"(printf '#!/bin/sh\ntouch /root-on-the-peer\n"STRUCT  ")\n')";
    struct Case {
        const char* what;
        std::string as_root;  // before the user's plant
        std::string plant;    // as the other user
    };
    const Case cases[] = {
        {"the user's folder and handler", "rm -rf /tmp/ha",
         "mkdir -m 777 /tmp/ha && " + payload + " > /tmp/ha/handle_ais.sh"},
        {"the user's folder, the handler a link to a root-only file", "rm -rf /tmp/ha",
         "mkdir -m 777 /tmp/ha && ln -s /etc/rsyncd.secrets /tmp/ha/handle_ais.sh"},
        {"root's handler writable by others", "chmod 666 /tmp/ha/handle_ais.sh",
         payload + " > /tmp/ha/handle_ais.sh"},
        {"root's folder writable by others", "chmod 777 /tmp/ha",
         "mv /tmp/ha/handle_ais.sh /tmp/ha/old && " + payload + " > /tmp/ha/handle_ais.sh"},
    };
    for (const Case& c : cases) {
        // Clears what the last case left (the user's folder, the peer's files and the daemon's pid
        // file) before the baseline is rewritten.
        box.Remove("/tmp/ha");
        box.Remove("/volume1/peer");
        box.Remove("/run/rsyncd.pid");
        SetUp();
        box.Syslog().Clear();
        RunOptions options;
        // Order inside the sandbox: start the daemon, make the root-side change, then run the
        // plant as the other user, all before the updater starts.
        options.before =
            std::string(kStartPeer) + "\n" + c.as_root + "\n" + sandbox::AsOtherUser(c.plant);
        options.timeout = std::chrono::seconds(90);
        auto r = box.Run({"-k", "pre"}, options);
        EXPECT_EQ(r.exit_status, 255) << c.what << r.err << box.Syslog().Dump();
        EXPECT_TRUE(
            box.Syslog().Has("updater_hook_pre_lib: Failed to sed file: " + std::string(kHandler)))
            << c.what << box.Syslog().Dump();
        // An empty peer folder means nothing reached the daemon's module.
        EXPECT_EQ(box.ListDir("/volume1/peer"), std::vector<std::string>{}) << c.what;
        EXPECT_TRUE(box.ToolCalls(kCrmNode).empty()) << c.what;
        // The root-only secrets file is unchanged, so following the link did not lead to an edit
        // of it.
        EXPECT_EQ(box.ReadFile("/etc/rsyncd.secrets"), "root:s3cret\n") << c.what;
    }
}

TEST_F(HaPreHook, FailedCopyStopsThePreHookRunBeforeTheVaultRow) {
    // Sets a build number different from the baseline's. With the copy failing, the run must end
    // before it logs either of the strings checked at the end.
    box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
    // The stubbed rsync fails with exit 5, so the copy fails without any daemon.
    box.InstallTool(kRsync, "exit 5");
    // The address ends in \r\n. The recorded call below shows the destination with both characters
    // dropped.
    Answer("healthy\\n", "peer-node\\n", "127.0.0.1\\r\\n");
    auto r = RunPreHook();
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(box.Syslog().Has(
        "updater_hook_pre_lib: Failed to sync the updated handle ais file to remote"))
        << box.Syslog().Dump();
    // The tool's line end is not part of the destination.
    EXPECT_EQ(box.ToolCalls(kRsync),
              std::vector<std::string>{
                  "/usr/bin/rsync --port=874 -ltsRcp "
                  "--password-file=/reo/wfvi/yrryak/nit/vssydmzu/sonif.vz /tmp/ha/handle_ais.sh "
                  "root@127.0.0.1::velkha_root"});
    // The local edit stays in place even though the copy failed.
    EXPECT_EQ(box.ReadFile(kHandler), EditedHandler());
    EXPECT_TRUE(box.ToolCalls(kCrmNode).empty());
    EXPECT_TRUE(box.Syslog().Has(
        "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=255"));
    EXPECT_FALSE(box.Syslog().Contains("23722"));
    EXPECT_FALSE(box.Syslog().Contains("UpdateVelkPKIVaultKey"));
}

TEST_F(HaPreHook, MissingHandlerFailsTheCopy) {
    // With the daemon running but no handler to send, the failure is still reported as a failed
    // sync, and the peer gets no file.
    box.Remove(kHandler);
    auto r = RunPreHook(true);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(box.Syslog().Has(
        "updater_hook_pre_lib: Failed to sync the updated handle ais file to remote"))
        << box.Syslog().Dump();
    EXPECT_FALSE(box.Exists(kPeerHandler));
    EXPECT_TRUE(box.ToolCalls(kCrmNode).empty());
}

TEST_F(HaPreHook, FailedMessageIsNotLookedAt) {
    box.InstallTool(kRsync, "exit 0");
    // crm_node fails, yet the hook exits 0 with no updater_hook line. Its result is ignored after
    // the single call.
    box.InstallTool(kCrmNode, "exit 1");
    auto r = RunPreHook();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(box.ToolCalls(kCrmNode).size(), 1u);
    EXPECT_FALSE(box.Syslog().Contains("updater_hook")) << box.Syslog().Dump();
}

}  // namespace
