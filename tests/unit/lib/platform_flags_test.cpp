/*
 * Checks the platform flag helpers: yes switches read from the factory defaults file, RAID and
 * USB-station flags cached per process, and the dual-head and system disaster-recovery answers,
 * which consult marker files first and otherwise read configuration and write the marker for their
 * answer. In each marker pair the positive marker wins. Objects of other users at any marker's
 * name are ignored with a log line, and the answer then comes from configuration. The touch helper
 * that makes markers is checked last.
 */
#include "lib/platform/platform_flags.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "lib/platform/ha_state.h"

#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/hostile_plants.h"
#include "tests/unit/test_files.h"

namespace {

// Defaults file that the yes helper, the RAID and USB-station flags and the dual-head check read
// in these tests.
constexpr char kConf[] = "/etc.defaults/velkinfo.conf";

class PlatformFlags : public testing::Test {
  protected:
    // Removes the dual-head and disaster-recovery markers so each test starts from configuration;
    // the HA markers are left as they are.
    void SetUp() override {
        for (const char* marker : {"/tmp/.dualhead", "/tmp/.not.dualhead", kSystemDrRunningMarker,
                                   kSystemDrNotRunningMarker}) {
            unlink(marker);
        }
    }
};

TEST_F(PlatformFlags, YesIgnoringCaseButNothingElse) {
    // Only the word yes in any case counts: "yes " keeps its blank inside quotes, and yesss needs
    // 5 + 1 = 6 bytes, one more than the helper's buffer.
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
    EXPECT_EQ(testfiles::InChild([] {
                  // Encodes both flags as raid*2+usb: the first pass gives 1*2+0 = 2, and a
                  // re-read after the rewrite would give 0*2+1 = 1, or 21 overall, so 22 shows the
                  // first values were kept.
                  int first = VLIBCIsRaidSupported() * 2 + VLIBCIsUsbStation();
                  testfiles::Write(kConf, "supportraid=\"no\"\nusbstation=\"yes\"\n");
                  int second = VLIBCIsRaidSupported() * 2 + VLIBCIsUsbStation();
                  return first * 10 + second;
              }),
              22);
}

TEST_F(PlatformFlags, DualHeadMarkersDecideAndAreWritten) {
    testfiles::Write(kConf, "support_dual_head=\"yes\"\n");
    // Each call runs in its own child, so nothing held by the test process carries over; only the
    // markers do.
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 1);
    EXPECT_TRUE(testfiles::Exists("/tmp/.dualhead"));
    EXPECT_FALSE(testfiles::Exists("/tmp/.not.dualhead"));

    // With a marker present, the configuration is not looked at.
    testfiles::Write(kConf, "support_dual_head=\"no\"\n");
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 1);
    testfiles::Write("/tmp/.not.dualhead", "");
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 1);  // ".dualhead" wins

    unlink("/tmp/.dualhead");
    EXPECT_EQ(testfiles::InChild(VLIBCConfSupportDualHead), 0);
}

TEST_F(PlatformFlags, NoDualHeadWritesItsMarker) {
    // An empty configuration has no support_dual_head, which answers 0 and leaves the negative
    // marker.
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
    // Yes in any case counts as running; an empty run-time configuration answers 0; each answer
    // leaves its own marker.
    for (const Case& c : {Case{"runsystemdr=\"Yes\"\n", 1, kSystemDrRunningMarker},
                          Case{"runsystemdr=\"no\"\n", 0, kSystemDrNotRunningMarker},
                          Case{"", 0, kSystemDrNotRunningMarker}}) {
        unlink(kSystemDrRunningMarker);
        unlink(kSystemDrNotRunningMarker);
        testfiles::Write(kRunTimeConfPath, c.conf);
        EXPECT_EQ(SystemDRIsRunning(), c.running) << c.conf;
        EXPECT_TRUE(testfiles::Exists(c.marker)) << c.conf;
    }
}

// The not-running marker overrides yes in the configuration; afterwards the positive marker
// decides even though the negative one is still present.
TEST_F(PlatformFlags, SystemDisasterRecoveryMarkersDecideUntilTheNextBoot) {
    testfiles::Write(kRunTimeConfPath, "runsystemdr=\"yes\"\n");
    testfiles::Write(kSystemDrNotRunningMarker, "");
    EXPECT_EQ(SystemDRIsRunning(), 0);
    testfiles::Write(kRunTimeConfPath, "runsystemdr=\"no\"\n");
    testfiles::Write(kSystemDrRunningMarker, "");  // the positive marker wins
    EXPECT_EQ(SystemDRIsRunning(), 1);
}

TEST_F(PlatformFlags, SystemDisasterRecoveryMarkerThatCannotBeWritten) {
    testfiles::Write(kRunTimeConfPath, "runsystemdr=\"no\"\n");
    // A folder of root at the marker's name stays, and the marker cannot be made.
    ASSERT_EQ(mkdir(kSystemDrNotRunningMarker, 0755), 0);
    EXPECT_EQ(SystemDRIsRunning(), 0);  // the answer stands
    EXPECT_TRUE(sandbox::TestSyslog().Has(
        "conf_systemdr_running: Failed to touch '/tmp/.systemdr.not.running'"))
        << sandbox::TestSyslog().Dump();
    rmdir(kSystemDrNotRunningMarker);
}

// A marker counts only as a file of root closed to others. Whatever another
// user leaves at a marker's name is ignored (logged), the answer comes from
// the configuration as without the marker, and a marker the program writes is
// a new file of root, 0644, even where the plant stood.
TEST_F(PlatformFlags, MarkersOfOtherUsersAreIgnored) {
    // One row: planted is the marker name given to another user's object, conf and setting are the
    // configuration the answer must come from instead, question is the helper called, answer its
    // expected result, and written the marker it must leave as a new root file.
    struct Case {
        const char* planted;
        const char* conf;  // path
        const char* setting;
        int (*question)();
        int answer;
        const char* written;  // the marker of the answer, or null
    };
    const Case cases[] = {
        {"/tmp/.dualhead", kFactoryConfPath, "support_dual_head=\"no\"\n", VLIBCConfSupportDualHead,
         0, "/tmp/.not.dualhead"},
        {"/tmp/.not.dualhead", kFactoryConfPath, "support_dual_head=\"yes\"\n",
         VLIBCConfSupportDualHead, 1, "/tmp/.dualhead"},
        {"/tmp/.not.dualhead", kFactoryConfPath, "support_dual_head=\"no\"\n",
         VLIBCConfSupportDualHead, 0, "/tmp/.not.dualhead"},
        {kSystemDrRunningMarker, kRunTimeConfPath, "runsystemdr=\"no\"\n", SystemDRIsRunning, 0,
         kSystemDrNotRunningMarker},
        {kSystemDrNotRunningMarker, kRunTimeConfPath, "runsystemdr=\"yes\"\n", SystemDRIsRunning, 1,
         kSystemDrRunningMarker},
        {kHaRunningMarker, "/etc/velkinfo.conf", "runha=\"no\"\n", HAIsRunning, 0,
         kHaNotRunningMarker},
        {kHaNotRunningMarker, "/etc/velkinfo.conf", "runha=\"yes\"\n", HAIsRunning, 1, nullptr},
        {kHaRoleActiveMarker, "/etc/velkinfo.conf", "runha=\"yes\"\n", HAIsRoleActive, 0, nullptr},
    };
    // support_ha stays yes throughout, so the HA rows depend on runha alone; rows that rewrite the
    // factory file put it back first.
    testfiles::Write(kFactoryConfPath, "support_ha=\"yes\"\n");
    for (const Case& c : cases) {
        for (const hostile::Case& plant : hostile::AllPlants()) {
            const std::string what = std::string(c.planted) + ", " + plant.what;
            for (const char* marker :
                 {"/tmp/.dualhead", "/tmp/.not.dualhead", kSystemDrRunningMarker,
                  kSystemDrNotRunningMarker, kHaRunningMarker, kHaNotRunningMarker,
                  kHaRoleActiveMarker}) {
                // All seven markers are cleared before each plant so no marker from an earlier row
                // decides the answer.
                hostile::Clear(marker);
            }
            if (c.conf == kFactoryConfPath) {
                testfiles::Write(kFactoryConfPath, std::string("support_ha=\"yes\"\n") + c.setting);
            } else {
                testfiles::Write(c.conf, c.setting);
            }
            hostile::PlantAt(plant.plant, c.planted, "");
            sandbox::TestSyslog().Clear();
            // alarm(10) ends the child if opening the plant blocks.
            EXPECT_EQ(testfiles::InChild([&] {
                          alarm(10);
                          return c.question();
                      }),
                      c.answer)
                << what;
            // written is null for the HA row answering yes and for the role row, so no new marker
            // is checked there.
            if (c.written) {
                EXPECT_TRUE(hostile::IsNewFileOfRoot(c.written)) << what;
            }
            EXPECT_TRUE(hostile::NothingReachedThroughThePlant(c.planted)) << what;
            EXPECT_TRUE(sandbox::TestSyslog().Contains(std::string(c.planted) +
                                                       " is not a file of root closed to others"))
                << what << sandbox::TestSyslog().Dump();
        }
    }
}

// A fresh touch makes a new root file; an existing root file keeps its content; a root directory
// makes it fail; a symlink is replaced by a file without creating its target; null fails.
TEST(FileTouch, CreatesOnlyWhereNoTrustedFileStands) {
    unlink("/tmp/touched");
    EXPECT_EQ(VLIBCFileTouch("/tmp/touched"), 0);
    EXPECT_TRUE(hostile::IsNewFileOfRoot("/tmp/touched"));
    testfiles::Write("/tmp/touched", "kept");
    EXPECT_EQ(VLIBCFileTouch("/tmp/touched"), 0);
    EXPECT_EQ(testfiles::Read("/tmp/touched"), "kept");

    mkdir("/tmp/touch-dir", 0755);
    EXPECT_EQ(VLIBCFileTouch("/tmp/touch-dir"), -1);  // a folder of root stays
    unlink("/tmp/touch-link");
    ASSERT_EQ(symlink("/tmp/touch-target", "/tmp/touch-link"), 0);
    EXPECT_EQ(VLIBCFileTouch("/tmp/touch-link"), 0);  // the link gives way, never followed
    EXPECT_TRUE(hostile::IsNewFileOfRoot("/tmp/touch-link"));
    EXPECT_FALSE(testfiles::Exists("/tmp/touch-target"));
    EXPECT_EQ(VLIBCFileTouch(nullptr), -1);
}

}  // namespace
