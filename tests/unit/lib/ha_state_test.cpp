/*
 * Checks how the HA helpers decide from marker files and two configuration switches. A running
 * marker answers yes and beats a not-running marker; without markers, support_ha in the defaults
 * file and runha in /etc must both be yes, ignoring case, and only a no is remembered by writing
 * the not-running marker. The active role also needs a running cluster and its marker as a regular
 * file.
 */
#include "lib/platform/ha_state.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/unit/test_files.h"

namespace {

class HaState : public testing::Test {
  protected:
    // Each test starts with no markers and both switches off, since a marker left by one test
    // would decide the next.
    void SetUp() override {
        for (const char* path : {kHaRunningMarker, kHaNotRunningMarker, kHaRoleActiveMarker}) {
            unlink(path);
        }
        Configure("no", "no");
    }
    static void Configure(const char* support_ha, const char* runha) {
        testfiles::Write("/etc.defaults/velkinfo.conf",
                         std::string("support_ha=\"") + support_ha + "\"\n");
        testfiles::Write("/etc/velkinfo.conf", std::string("runha=\"") + runha + "\"\n");
    }
};

TEST_F(HaState, MarkersDecideBeforeTheConfiguration) {
    Configure("yes", "yes");
    testfiles::Write(kHaNotRunningMarker, "");
    EXPECT_EQ(HAIsRunning(), 0);
    testfiles::Write(kHaRunningMarker, "");  // the positive marker wins
    EXPECT_EQ(HAIsRunning(), 1);
}

TEST_F(HaState, ConfigurationNeedsBothSwitches) {
    struct Case {
        const char* support_ha;
        const char* runha;
        int running;
    };
    for (const Case& c : {Case{"YES", "yes", 1}, Case{"yes", "no", 0}, Case{"no", "yes", 0}}) {
        unlink(kHaNotRunningMarker);
        Configure(c.support_ha, c.runha);
        EXPECT_EQ(HAIsRunning(), c.running) << c.support_ha << " " << c.runha;
        // Only a negative answer is remembered.
        EXPECT_EQ(testfiles::Exists(kHaNotRunningMarker), c.running == 0);
    }
}

// The first call writes the not-running marker, so turning both switches on changes nothing until
// that marker is removed.
TEST_F(HaState, NegativeAnswerIsCachedUntilTheMarkerGoes) {
    EXPECT_EQ(HAIsRunning(), 0);
    Configure("yes", "yes");
    EXPECT_EQ(HAIsRunning(), 0);
    unlink(kHaNotRunningMarker);
    EXPECT_EQ(HAIsRunning(), 1);
}

TEST_F(HaState, ActiveRoleNeedsARunningClusterAndTheMarker) {
    testfiles::Write(kHaRoleActiveMarker, "");
    EXPECT_EQ(HAIsRoleActive(), 0);
    testfiles::Write(kHaRunningMarker, "");
    EXPECT_EQ(HAIsRoleActive(), 1);
    unlink(kHaRoleActiveMarker);
    mkdir(kHaRoleActiveMarker, 0755);  // not a regular file
    EXPECT_EQ(HAIsRoleActive(), 0);
    rmdir(kHaRoleActiveMarker);
}

}  // namespace
