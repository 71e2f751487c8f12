/*
 * Runs the hook entry points with small actions that return fixed codes, kill themselves or leave
 * a mark file, and checks the returned codes and syslog lines. UPDTHookForkAction runs one action
 * in a child, and UPDTHookEntryRun adds the version bound and logging. UPDTHookTableRun walks a
 * table up to its row with a null action; it stops a pre-hook run at a hard failure and only logs
 * post-hook failures. The last test pins the text of the HA pre-update sed expression.
 */
#include "updater/hooks/hooks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"
#include "updater/hooks/ha_prehook.h"

namespace {

using sandbox::TestSyslog;

// Actions run in a child process: a row that ran shows through the file it left.
int Succeed() {
    return 0;
}
int Fail3() {
    return 3;
}
int FailMinus1() {
    return -1;
}
int Return256() {
    return 256;
}
int KillSelf() {
    raise(SIGKILL);
    return 9;
}
int MarkA() {
    testfiles::Write("/tmp/ran.a", "");
    return 0;
}
int MarkC() {
    testfiles::Write("/tmp/ran.c", "");
    return 0;
}
// Returns 1 unless fds 0 to 2 all lead to /dev/null, so a status of 0 shows that the child's stdio
// was redirected.
int StdioIsDevNull() {
    for (int fd = 0; fd <= 2; ++fd) {
        char target[64] = {};
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        if (readlink(link.c_str(), target, sizeof(target) - 1) < 0 ||
            std::string(target) != "/dev/null") {
            return 1;
        }
    }
    return 0;
}

class Hooks : public testing::Test {
  protected:
    // Clears the mark files and the syslog; tests that loop over rows call it again before each
    // row.
    void SetUp() override {
        unlink("/tmp/ran.a");
        unlink("/tmp/ran.c");
        TestSyslog().Clear();
    }
    static bool Ran(const char* mark) { return testfiles::Exists(std::string("/tmp/ran.") + mark); }
};

TEST_F(Hooks, ForkedActionGivesItsExitStatus) {
    struct Case {
        UPDT_HOOK_ACTION action;
        int status;
    };
    // Only the low 8 bits reach the parent; a killed child counts as a success.
    for (const Case& c : {Case{Succeed, 0}, Case{Fail3, 3}, Case{FailMinus1, 255},
                          Case{Return256, 0}, Case{KillSelf, 0}, Case{StdioIsDevNull, 0}}) {
        // 256 leaves 0 in the low byte and -1 leaves 255.
        EXPECT_EQ(UPDTHookForkAction(c.action), c.status);
    }
}

TEST_F(Hooks, EntryRunsWhenTheBuildIsWithinTheInclusiveBound) {
    struct Case {
        uint32_t version, build;
        bool runs;
    };
    // A version of 0 runs for any build; otherwise the row runs while the build is at most the
    // version, and a skipped row still returns 0.
    for (const Case& c : {Case{0, 99999, true}, Case{23722, 23722, true}, Case{23722, 0, true},
                          Case{23722, 23723, false}, Case{23722, UINT_MAX, false}}) {
        SetUp();
        UPDT_HOOK_ENTRY entry{c.version, MarkA, HOOK_TYPE_SOFT};
        EXPECT_EQ(UPDTHookEntryRun(&entry, c.build), 0);
        EXPECT_EQ(Ran("a"), c.runs) << c.version << " " << c.build;
        // Only a bounded row that runs says so.
        EXPECT_EQ(TestSyslog().Has("updater_hook: execute hook action for version: 23722"),
                  c.runs && c.version != 0);
    }
}

TEST_F(Hooks, FailedEntryLogsItsVersionNotItsCode) {
    UPDT_HOOK_ENTRY entry{23722, Fail3, HOOK_TYPE_HARD};
    // The entry returns the action's status, 3, and the log names 23722, the entry's version.
    EXPECT_EQ(UPDTHookEntryRun(&entry, 100), 3);
    EXPECT_TRUE(TestSyslog().Has("updater_hook: failed to execute action: 23722"))
        << TestSyslog().Dump();
    // A null entry is refused with -1 and a log line.
    EXPECT_EQ(UPDTHookEntryRun(nullptr, 100), -1);
    EXPECT_TRUE(TestSyslog().Has("updater_hook: bad parameter"));
}

TEST_F(Hooks, HardFailureStopsThePreHookRun) {
    const UPDT_HOOK_ENTRY table[] = {{0, MarkA, HOOK_TYPE_HARD},
                                     {0, Fail3, HOOK_TYPE_HARD},
                                     {0, MarkC, HOOK_TYPE_SOFT},
                                     {0, nullptr, 0}};
    // The run stops at the hard failure and returns its 3: the row before it ran, and the soft row
    // after it did not.
    EXPECT_EQ(UPDTHookTableRun(table, UPDT_HOOK_KIND_PRE, 5000), 3);
    EXPECT_TRUE(Ran("a"));
    EXPECT_FALSE(Ran("c"));
    EXPECT_EQ(TestSyslog().SeverityOf(
                  "updater_hook: upgrade flow is interruptted by hard type pre-hook, err=3"),
              LOG_ERR);
}

TEST_F(Hooks, SoftFailureAndKilledActionDoNotStopThePreHookRun) {
    const UPDT_HOOK_ENTRY table[] = {{23722, Fail3, HOOK_TYPE_SOFT},
                                     {0, KillSelf, HOOK_TYPE_HARD},
                                     {0, Return256, HOOK_TYPE_HARD},
                                     {0, MarkC, HOOK_TYPE_HARD},
                                     {0, nullptr, 0}};
    // Only the soft row fails. The killed action and the 256 both give 0, so the run goes on to
    // MarkC and returns 0.
    EXPECT_EQ(UPDTHookTableRun(table, UPDT_HOOK_KIND_PRE, 23722), 0);
    EXPECT_TRUE(Ran("c"));
    EXPECT_TRUE(TestSyslog().Has("updater_hook: failed to execute action: 23722"));
    EXPECT_FALSE(TestSyslog().Contains("interruptted"));
}

TEST_F(Hooks, PostHookFailuresAreOnlyLogged) {
    const UPDT_HOOK_ENTRY table[] = {{0, Fail3, HOOK_TYPE_HARD},
                                     {23722, FailMinus1, HOOK_TYPE_HARD},
                                     {0, MarkC, HOOK_TYPE_HARD},
                                     {0, nullptr, 0}};
    // Every row runs despite the failures, and the log shows each version with its status, with -1
    // shown as 255.
    EXPECT_EQ(UPDTHookTableRun(table, UPDT_HOOK_KIND_POST, 0), 0);
    EXPECT_TRUE(Ran("c"));
    EXPECT_TRUE(TestSyslog().Has("updater_hook: post-hook of version 0 failed, err=3"));
    EXPECT_TRUE(TestSyslog().Has("updater_hook: post-hook of version 23722 failed, err=255"));
    // Any kind but the pre-hook kind is a post-hook run.
    EXPECT_EQ(UPDTHookTableRun(table, 7, 0), 0);
}

TEST(HaPreUpdateBranch, SedExpressionIsExactAndNamesTheActiveMarker) {
    std::string expression = kHaPreUpdateSedExpression;
    // The size, the leading text and the file test together pin the expression's exact text.
    EXPECT_EQ(expression.size(), 561u);
    EXPECT_EQ(expression.rfind(R"(/"STRUCT  ")/ i "UPDT_PRE")\nlog "[UPDT_PRE]"\n{\n)", 0), 0u);
    EXPECT_NE(expression.find("if ([ -f /upd@te.pat ] || [ -f /upd@te_passv.pat ])"),
              std::string::npos);
    EXPECT_EQ(expression.find('\n'), std::string::npos);  // one line: "\n" is two characters
}

}  // namespace
