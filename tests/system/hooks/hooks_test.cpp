// The hook modes -k pre and -k post as the appliance runs them: which rows the
// running build selects and the exit statuses.
#include <gtest/gtest.h>
#include <syslog.h>

#include <optional>
#include <string>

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

TEST(HookModes, PostHookRunExitsZero) {
    Appliance box;
    box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"23000\"\n");
    auto r = box.Run({"-k", "post"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(box.Syslog().Contains("updater_hook")) << box.Syslog().Dump();
    EXPECT_FALSE(box.Syslog().Contains("not available"));
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));
}

}  // namespace
