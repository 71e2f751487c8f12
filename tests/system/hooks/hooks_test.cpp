// The hook modes -k pre and -k post as the appliance runs them: which rows the
// running build selects and the exit statuses.
#include <gtest/gtest.h>
#include <syslog.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace {

using sandbox::Appliance;

constexpr char kVaultRowRuns[] = "updater_hook: execute hook action for version: 23722";
// Without a boot partition the vault row fails, which a soft row may.
constexpr char kVaultRowFails[] = "updater_hook: failed to execute action: 23722";

TEST(HookModes, RunningBuildSelectsTheVaultRow) {
    struct Case {
        std::optional<std::string> version_file;
        bool runs;
    };
    const Case cases[] = {
        {"buildnumber=\"23722\"\n", true},  // the bound is inclusive
        {"buildnumber=\"23723\"\n", false},
        {"buildnumber=\"9000\"\n", true},
        {std::nullopt, true},  // unreadable: build 0
        {"majorversion=\"7\"\n", true},
    };
    for (const Case& c : cases) {
        Appliance box;
        if (c.version_file) box.WriteFile("/etc.defaults/VERSION", *c.version_file);
        auto r = box.Run({"-k", "pre"});
        std::string what = c.version_file.value_or("no VERSION");
        EXPECT_EQ(r.exit_status, 0) << what << box.Syslog().Dump();
        EXPECT_EQ(box.Syslog().Has(kVaultRowRuns), c.runs) << what;
        EXPECT_EQ(box.Syslog().Has("updater_hook_pre_lib: UpdateVelkPKIVaultKey fail (open)"),
                  c.runs)
            << what;
        EXPECT_EQ(box.Syslog().Has(kVaultRowFails), c.runs) << what;
        bool unreadable =
            !c.version_file || c.version_file->find("buildnumber") == std::string::npos;
        EXPECT_EQ(
            box.Syslog().Has("updater_hook: Failed to get buildnum from /etc.defaults/VERSION"),
            unreadable)
            << what;
        EXPECT_FALSE(box.Syslog().Contains("interruptted")) << what;
    }
}

// The post-hook table holds one row that does nothing: -k post reads the
// running build, runs that row and exits with 0, and none of the pre-hook rows
// runs, not even for a build that selects the vault row or on a cluster's
// active node, where the pre-hook run asks the cluster tool first.
TEST(HookModes, PostHookRunReadsTheBuildAndRunsNoPreHookRow) {
    constexpr char kClusterTool[] = "/usr/velk/velkha/sbin/velkha";
    const std::vector<std::string> read_fails = {
        "updater_hook: Failed to get buildnum from /etc.defaults/VERSION"};
    struct Case {
        std::optional<std::string> version_file;
        std::vector<std::string> hook_lines;
    };
    const Case cases[] = {
        {"buildnumber=\"23000\"\n", {}},
        {"buildnumber=\"9000\"\n", {}},
        {std::nullopt, read_fails},
        {"majorversion=\"7\"\n", read_fails},
    };
    for (const Case& c : cases) {
        Appliance box;
        if (c.version_file) box.WriteFile("/etc.defaults/VERSION", *c.version_file);
        box.WriteFile("/tmp/.ha.running", "");
        box.WriteFile("/tmp/ha_role_active", "");
        box.InstallTool(kClusterTool, "exit 0");
        auto r = box.Run({"-k", "post"});
        std::string what = c.version_file.value_or("no VERSION");
        EXPECT_EQ(r.exit_status, 0) << what << box.Syslog().Dump();
        std::vector<std::string> hook_lines;  // of the hook runner and of its actions
        for (const auto& line : box.Syslog().Lines()) {
            if (line.normal.rfind("updater_hook", 0) == 0) hook_lines.push_back(line.normal);
        }
        EXPECT_EQ(hook_lines, c.hook_lines) << what;
        EXPECT_TRUE(box.ToolCalls(kClusterTool).empty()) << what;
        EXPECT_FALSE(box.Exists("/tmp/update.progress")) << what;
    }
}

}  // namespace
