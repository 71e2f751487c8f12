/*
 * Tests the platform flag readers over the defaults configuration and the run-time configuration,
 * and the marker files under /tmp that some of them write. Dual-head and disaster-recovery answers
 * are kept in marker files. When a marker is present it decides, with the positive marker checked
 * first; with no marker, the configuration is read and the matching marker is written. RAID and
 * USB-station answers stay fixed for the life of a process once read. The tests call readers
 * inside testfiles::InChild and check the value it returns.
 */
#include "lib/platform_flags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"

namespace {

constexpr char kConf[] = "/etc.defaults/velkinfo.conf";

class PlatformFlags : public testing::Test {
  protected:
    // The markers are removed so that every test starts with the configuration deciding.
    void SetUp() override {
        for (const char* marker : {"/tmp/.dualhead", "/tmp/.not.dualhead", kSystemDrRunningMarker,
                                   kSystemDrNotRunningMarker}) {
            unlink(marker);
        }
    }
};

TEST_F(PlatformFlags, YesIgnoringCaseButNothingElse) {
    // A quoted "YES" counts in any case. A space inside the quotes, an unquoted no, a longer
    // value, a missing key and a null key all give 0.
    testfiles::Write(kConf, "a=\"YES\"\nb=\"yes \"\nc=no\nd=yesss\n");
    EXPECT_EQ(VLIBCConfDefaultsYes("a"), 1);
    EXPECT_EQ(VLIBCConfDefaultsYes("b"), 0);
    EXPECT_EQ(VLIBCConfDefaultsYes("c"), 0);
    EXPECT_EQ(VLIBCConfDefaultsYes("d"), 0);  // does not fit the 5-byte buffer
    EXPECT_EQ(VLIBCConfDefaultsYes("missing"), 0);
    EXPECT_EQ(VLIBCConfDefaultsYes(nullptr), 0);
}

TEST_F(PlatformFlags, RaidAndUsbStationAreReadOncePerProcess) {
    testfiles::Write(kConf, "supportraid=\"yes\"\nusbstation=\"no\"\n");
    // Each reading packs RAID into the twos bit and USB station into the ones bit. The first
    // reading is 1*2+0 = 2. The rewrite does not change the second reading, so 2*10+2 = 22.
    EXPECT_EQ(testfiles::InChild([] {
                  int first = VLIBCIsRaidSupported() * 2 + VLIBCIsUsbStation();
                  testfiles::Write(kConf, "supportraid=\"no\"\nusbstation=\"yes\"\n");
                  int second = VLIBCIsRaidSupported() * 2 + VLIBCIsUsbStation();
                  return first * 10 + second;
              }),
              22);
}

TEST_F(PlatformFlags, DualHeadMarkersDecideAndAreWritten) {
    testfiles::Write(kConf, "support_dual_head=\"yes\"\n");
    // With no marker, the configuration says yes and the call writes /tmp/.dualhead only.
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 1);
    EXPECT_TRUE(testfiles::Exists("/tmp/.dualhead"));
    EXPECT_FALSE(testfiles::Exists("/tmp/.not.dualhead"));

    // With a marker present, the configuration is not looked at.
    testfiles::Write(kConf, "support_dual_head=\"no\"\n");
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 1);
    testfiles::Write("/tmp/.not.dualhead", "");
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 1);  // ".dualhead" wins

    unlink("/tmp/.dualhead");
    // Once only the negative marker is left, the answer is 0.
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 0);
}

TEST_F(PlatformFlags, NoDualHeadWritesItsMarker) {
    testfiles::Write(kConf, "");
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 0);
    EXPECT_TRUE(testfiles::Exists("/tmp/.not.dualhead"));
}

TEST_F(PlatformFlags, SystemDisasterRecoveryFromTheRunTimeConfiguration) {
    struct Case {
        const char* conf;
        int running;
        const char* marker;
    };
    // "Yes" with a capital letter counts as running, and an empty configuration counts as not
    // running. Each answer leaves its own marker behind.
    for (const Case& c : {Case{"runsystemdr=\"Yes\"\n", 1, kSystemDrRunningMarker},
                          Case{"runsystemdr=\"no\"\n", 0, kSystemDrNotRunningMarker},
                          Case{"", 0, kSystemDrNotRunningMarker}}) {
        // Both markers are removed before each case, so only the configuration decides.
        unlink(kSystemDrRunningMarker);
        unlink(kSystemDrNotRunningMarker);
        testfiles::Write(kRunTimeConfPath, c.conf);
        EXPECT_EQ(SystemDRIsRunning(), c.running) << c.conf;
        EXPECT_TRUE(testfiles::Exists(c.marker)) << c.conf;
    }
}

TEST_F(PlatformFlags, SystemDisasterRecoveryMarkersDecideUntilTheNextBoot) {
    testfiles::Write(kRunTimeConfPath, "runsystemdr=\"yes\"\n");
    // The negative marker overrides a yes in the configuration.
    testfiles::Write(kSystemDrNotRunningMarker, "");
    EXPECT_EQ(SystemDRIsRunning(), 0);
    testfiles::Write(kRunTimeConfPath, "runsystemdr=\"no\"\n");
    testfiles::Write(kSystemDrRunningMarker, "");  // the positive marker wins
    EXPECT_EQ(SystemDRIsRunning(), 1);
}

TEST_F(PlatformFlags, SystemDisasterRecoveryMarkerThatCannotBeWritten) {
    testfiles::Write(kRunTimeConfPath, "runsystemdr=\"no\"\n");
    // A dangling link does not count as the marker, and is never written through.
    ASSERT_EQ(symlink("/tmp/dr-target", kSystemDrNotRunningMarker), 0);
    EXPECT_EQ(SystemDRIsRunning(), 0);  // the answer stands
    // The failed touch is logged with the function name and the marker path, and it does not
    // change the answer.
    EXPECT_TRUE(sandbox::TestSyslog().Has(
        "conf_systemdr_running: Failed to touch '/tmp/.systemdr.not.running'"))
        << sandbox::TestSyslog().Dump();
    EXPECT_FALSE(testfiles::Exists("/tmp/dr-target"));
}

// Touching creates an empty file and keeps the contents of one that already exists. A directory, a
// dangling link and a null path each give -1.
TEST(FileTouch, CreatesOnlyWhereNothingButAFileStands) {
    unlink("/tmp/touched");
    EXPECT_EQ(VLIBCFileTouch("/tmp/touched"), 0);
    EXPECT_TRUE(testfiles::Exists("/tmp/touched"));
    testfiles::Write("/tmp/touched", "kept");
    EXPECT_EQ(VLIBCFileTouch("/tmp/touched"), 0);
    EXPECT_EQ(testfiles::Read("/tmp/touched"), "kept");

    mkdir("/tmp/touch-dir", 0755);
    EXPECT_EQ(VLIBCFileTouch("/tmp/touch-dir"), -1);
    unlink("/tmp/touch-link");
    ASSERT_EQ(symlink("/tmp/touch-target", "/tmp/touch-link"), 0);
    EXPECT_EQ(VLIBCFileTouch("/tmp/touch-link"), -1);  // a dangling link is not followed
    EXPECT_FALSE(testfiles::Exists("/tmp/touch-target"));
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
}

}  // namespace
