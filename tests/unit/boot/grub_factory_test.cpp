/*
 * Tests the GRUB update step and the factory-partition update that retries and verifies it,
 * against a real factory partition. The Grub fixture builds an archive folder at /tmp/arch with
 * two loader images, a GRUB_VER of version 5 and a manifest of both images, and makes it the
 * working directory so bare names land there. It also fills the partition with a grub.conf holding
 * unit=1, an old stage2 and GRUB_VER 5, and writes model KX-400, build 99999, an install flag,
 * default settings and an empty syslog. GrubDecision drives UPDTGrubUpdate through a table of
 * model, build and versions; the Factory tests cover UPDTFactoryUpdate's retries and
 * VELKFactoryVerifyPatch. Every look at the partition goes through OnFactory, which unmounts again
 * before returning.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>

#include "lib/boot/boot_lock.h"
#include "lib/boot/checksum_manifest.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/sandbox/manifest.h"
#include "tests/unit/settings_for_tests.h"
#include "tests/unit/test_files.h"
#include "updater/base/exit_codes.h"
#include "updater/boot/factory_update.h"
#include "updater/boot/grub_update.h"

namespace {

using sandbox::TestSyslog;

// Archive folder and working directory of each test, so files written by bare name ("stage2",
// "GRUB_VER", "checksum.velk") are the archive's.
constexpr char kArchive[] = "/tmp/arch";
constexpr char kInspect[] = "/tmp/factory";

// The factory partition, mounted by the test for fn to fill or read.
void OnFactory(const std::function<void(const std::string&)>& fn) {
    // The mkdir result is ignored because the folder stays from earlier calls; if the mount fails,
    // the ASSERT returns from OnFactory only, so fn is skipped and the test goes on with the
    // failure recorded.
    mkdir(kInspect, 0755);
    ASSERT_EQ(mount(kFactoryPartitionDevice, kInspect, "ext2", 0, nullptr), 0);
    fn(kInspect);
    // The umount result is not checked; the partition is left unmounted for the step under test.
    umount(kInspect);
}

// The manifest with a digit added to the end of its first line (a wrong probe sum).
std::string SpoilFirstLine(const std::string& manifest) {
    // Example: "L1\nL2\n" becomes "L19\nL2\n"; only the first line changes, so the manifest still
    // lists the same files.
    size_t end = manifest.find('\n');
    return manifest.substr(0, end) + "9" + manifest.substr(end);
}

// Example: "5" gives GRUB_VERSION="5" and a newline; partition files are compared with this exact
// text.
std::string VersionFile(const std::string& version) {
    return "GRUB_VERSION=\"" + version + "\"\n";
}

class Grub : public testing::Test {
  protected:
    void SetUp() override {
        // Rebuilt for each test, so a test that deletes stage2 or spoils the manifest does not
        // reach the next one.
        system("rm -rf /tmp/arch && mkdir -p /tmp/arch");
        ASSERT_EQ(chdir(kArchive), 0);
        testfiles::Write("stage2", "STAGE2-NEW");
        testfiles::Write("grub.oldmodel", "OLDMODEL-NEW");
        testfiles::Write("GRUB_VER", VersionFile("5"));
        // Written after both images, so its sums match them until a test spoils checksum.velk in
        // place.
        sandbox::WriteManifest(kArchive, {"stage2", "grub.oldmodel"});
        OnFactory([](const std::string& root) {
            // Wipes the whole partition and recreates boot/grub, so no loader, manifest or version
            // from an earlier test survives.
            system(("rm -rf " + root + "/* && mkdir -p " + root + "/boot/grub").c_str());
            // The unit=1 line is what InstallWritesConfigAndManifestButNotTheVersion expects to
            // become unit=0.
            testfiles::Write(root + "/boot/grub/grub.conf", "kernel /zImage unit=1 quiet\n");
            testfiles::Write(root + "/boot/grub/stage2", "STAGE2-OLD");
            // Equal versions on partition and archive, and the build 99999 set below is above
            // every threshold in the table, so the default fixture gives the step nothing to do,
            // which NothingToDoNeedsNoVerification relies on.
            testfiles::Write(root + "/GRUB_VER", VersionFile("5"));
        });
        SetModel("KX-400");
        SetBuild(99999);
        testfiles::Write(kInstallFlagPath, "0\n");
        test_settings::Set();
        TestSyslog().Clear();
    }
    // Leaves the archive folder, so relative paths after the test do not resolve inside a folder
    // the next SetUp deletes and recreates.
    void TearDown() override { ASSERT_EQ(chdir("/"), 0); }

    // The line is written as given, line end included; the reader cuts the model where its "j"
    // suffix begins, as HwVersion checks.
    static void SetModel(const std::string& line) {
        testfiles::Write("/proc/sys/kernel/velk_hw_version", line);
    }
    // Example: 5633 writes buildnumber="5633" and a newline.
    static void SetBuild(int build) {
        testfiles::Write("/etc.defaults/VERSION",
                         "buildnumber=\"" + std::to_string(build) + "\"\n");
    }
    // An empty version removes GRUB_VER, giving a partition loader without a version.
    static void SetOldVersion(const std::string& version) {
        OnFactory([&](const std::string& root) {
            if (version.empty()) {
                unlink((root + "/GRUB_VER").c_str());
            } else {
                testfiles::Write(root + "/GRUB_VER", VersionFile(version));
            }
        });
    }
    static std::string FactoryFile(const std::string& name) {
        std::string text;
        OnFactory([&](const std::string& root) { text = testfiles::Read(root + "/" + name); });
        return text;
    }
};

struct GrubCase {
    const char* name;
    const char* model;
    int build;
    const char* old_version;  // "" : no GRUB_VER on the partition
    const char* new_version;
    int result;
    const char* stage2_after;
};

// Lets gtest print a parameter by its row name.
void PrintTo(const GrubCase& c, std::ostream* os) {
    *os << c.name;
}

class GrubDecision : public Grub, public testing::WithParamInterface<GrubCase> {};

TEST_P(GrubDecision, InstallsByBuildThresholdOrVersion) {
    const GrubCase& c = GetParam();
    SetModel(c.model);
    SetBuild(c.build);
    // The partition's version is set before the archive's, each in its own place: the partition
    // through OnFactory, the archive by bare name.
    SetOldVersion(c.old_version);
    testfiles::Write("GRUB_VER", VersionFile(c.new_version));
    EXPECT_EQ(UPDTGrubUpdate(), c.result) << TestSyslog().Dump();
    // Which image reached the partition: STAGE2-NEW for an ordinary model, OLDMODEL-NEW for a
    // legacy one, STAGE2-OLD when nothing was copied.
    EXPECT_EQ(FactoryFile("boot/grub/stage2"), c.stage2_after);
    // The step never writes the version: only a verified loader gets it.
    EXPECT_EQ(FactoryFile("GRUB_VER"), *c.old_version ? VersionFile(c.old_version) : "");
}

// Rows at build 99999 sit above both thresholds, so only the versions decide. The ordinary model
// installs at 5633 and not at 5634; legacy models install at 7172 and not at 7173. "KX-100-jabc\n"
// is cut at its "j" to a legacy name, while "KX-100\n" keeps its line end and gets the ordinary
// threshold, so 7172 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, GrubDecision,
    testing::Values(GrubCase{.name = "BuildBelowTheThresholdInstalls",
                             .model = "KX-400",
                             .build = 5633,
                             .old_version = "5",
                             .new_version = "5",
                             .result = UPDT_GRUB_INSTALLED,
                             .stage2_after = "STAGE2-NEW"},
                    GrubCase{.name = "BuildAtTheThresholdStays",
                             .model = "KX-400",
                             .build = 5634,
                             .old_version = "5",
                             .new_version = "5",
                             .result = UPDT_GRUB_UNCHANGED,
                             .stage2_after = "STAGE2-OLD"},
                    GrubCase{.name = "LegacyModelBelowItsThresholdGetsItsOwnLoader",
                             .model = "KX-100-jabc\n",
                             .build = 7172,
                             .old_version = "5",
                             .new_version = "5",
                             .result = UPDT_GRUB_INSTALLED,
                             .stage2_after = "OLDMODEL-NEW"},
                    GrubCase{.name = "LegacyModelAtItsThresholdStays",
                             .model = "KX-900-j",
                             .build = 7173,
                             .old_version = "5",
                             .new_version = "5",
                             .result = UPDT_GRUB_UNCHANGED,
                             .stage2_after = "STAGE2-OLD"},
                    // the line end stays in the model name: no legacy settings then
                    GrubCase{.name = "ModelWithLineEndIsNotLegacy",
                             .model = "KX-100\n",
                             .build = 7172,
                             .old_version = "5",
                             .new_version = "5",
                             .result = UPDT_GRUB_UNCHANGED,
                             .stage2_after = "STAGE2-OLD"},
                    GrubCase{.name = "OlderPartitionVersionInstalls",
                             .model = "KX-400",
                             .build = 99999,
                             .old_version = "4",
                             .new_version = "5",
                             .result = UPDT_GRUB_INSTALLED,
                             .stage2_after = "STAGE2-NEW"},
                    GrubCase{.name = "UnreadablePartitionVersionCountsAsNewest",
                             .model = "KX-400",
                             .build = 99999,
                             .old_version = "0",
                             .new_version = "5",
                             .result = UPDT_GRUB_UNCHANGED,
                             .stage2_after = "STAGE2-OLD"},
                    GrubCase{.name = "UnreadableArchiveVersionCountsAsOldest",
                             .model = "KX-400",
                             .build = 99999,
                             .old_version = "4",
                             .new_version = "100",
                             .result = UPDT_GRUB_UNCHANGED,
                             .stage2_after = "STAGE2-OLD"},
                    // a loader without a version is older than any archive's
                    GrubCase{.name = "PartitionWithoutVersionInstalls",
                             .model = "KX-400",
                             .build = 99999,
                             .old_version = "",
                             .new_version = "5",
                             .result = UPDT_GRUB_INSTALLED,
                             .stage2_after = "STAGE2-NEW"}),
    CaseName());

// KX-100-j at build 7000 is a legacy model below its threshold, so the step installs even though
// the archive says 6. The legacy image goes in under the name stage2, which is why the partition
// manifest lists stage2 and no oldmodel; GRUB_VER stays 5 and the folder verifies.
TEST_F(Grub, InstallWritesConfigAndManifestButNotTheVersion) {
    SetModel("KX-100-j");
    SetBuild(7000);
    testfiles::Write("GRUB_VER", VersionFile("6"));
    ASSERT_EQ(UPDTGrubUpdate(), 1);
    OnFactory([](const std::string& root) {
        EXPECT_EQ(testfiles::Read(root + "/boot/grub/grub.conf"), "kernel /zImage unit=0 quiet\n");
        EXPECT_EQ(testfiles::Read(root + "/GRUB_VER"), VersionFile("5"));
        std::string manifest = testfiles::Read(root + "/boot/grub/checksum.velk");
        EXPECT_NE(manifest.find(" stage2 "), std::string::npos) << manifest;
        EXPECT_EQ(manifest.find("oldmodel"), std::string::npos) << manifest;
        EXPECT_EQ(VLIBCChecksumVerify((root + "/boot/grub/").c_str()), 0);
    });
}

// Build 100 forces an install; a config without unit=1 stays byte for byte the same and the step
// still reports 1.
TEST_F(Grub, ConfigWithoutUnitOneIsLeftAlone) {
    OnFactory([](const std::string& root) {
        testfiles::Write(root + "/boot/grub/grub.conf", "kernel /zImage\n");
    });
    SetBuild(100);
    EXPECT_EQ(UPDTGrubUpdate(), 1);
    EXPECT_EQ(FactoryFile("boot/grub/grub.conf"), "kernel /zImage\n");
}

// Build 100 forces an install, and with no stage2 in the archive the copy fails: the result is -1,
// both lines are logged and the partition's stage2 is untouched.
TEST_F(Grub, WithoutStage2AnOrdinaryModelFailsAtTheCopy) {
    unlink("stage2");
    SetBuild(100);
    EXPECT_EQ(UPDTGrubUpdate(), -1);
    EXPECT_TRUE(TestSyslog().Has("updater: GRUB upgrade needed file stage2 does not exist"));
    EXPECT_TRUE(TestSyslog().Has("updater: Failed to update GRUB, Error[1]"))
        << TestSyslog().Dump();
    EXPECT_EQ(FactoryFile("boot/grub/stage2"), "STAGE2-OLD");
}

// Either missing input makes the step return 0 without deciding, and each one logs its own line.
TEST_F(Grub, MissingModelOrBuildDecidesNothing) {
    unlink("/proc/sys/kernel/velk_hw_version");
    EXPECT_EQ(UPDTGrubUpdate(), 0);
    EXPECT_TRUE(TestSyslog().Has("updater: Failed to get HW version"));
    SetModel("KX-400");
    unlink("/etc.defaults/VERSION");
    EXPECT_EQ(UPDTGrubUpdate(), 0);
    EXPECT_TRUE(TestSyslog().Has("updater: Failed to get build number"));
}

// "KX-100-j2-jz\n" gives "KX-100": the cut at the first "j" also drops the later "j" and the line
// end; a null buffer gives -1.
TEST(HwVersion, CutAtTheFirstJ) {
    testfiles::Write("/proc/sys/kernel/velk_hw_version", "KX-100-j2-jz\n");
    char model[32];
    ASSERT_EQ(VELKHwVersionGet(model, sizeof(model)), 0);
    EXPECT_STREQ(model, "KX-100");
    EXPECT_EQ(VELKHwVersionGet(nullptr, 32), -1);
}

using Factory = Grub;

// group_failed starts at 7 so the test sees that the step writes 0 into it.
TEST_F(Factory, NothingToDoNeedsNoVerification) {
    int group_failed = 7;
    EXPECT_EQ(UPDTFactoryUpdate(&group_failed), 0);
    EXPECT_EQ(group_failed, 0);
    EXPECT_FALSE(TestSyslog().Contains("verify")) << TestSyslog().Dump();
}

// A verified loader gets the archive's version.
TEST_F(Factory, VerifiedInstallGetsTheVersion) {
    // Partition version 4 against the archive's 5 makes the GRUB step install.
    SetOldVersion("4");
    int group_failed = 0;
    EXPECT_EQ(UPDTFactoryUpdate(&group_failed), 0) << TestSyslog().Dump();
    EXPECT_EQ(FactoryFile("boot/grub/stage2"), "STAGE2-NEW");
    EXPECT_EQ(FactoryFile("GRUB_VER"), VersionFile("5"));
}

// A loader that does not verify never gets the new version, so every try
// installs it again instead of finding nothing to do: five failures are 21.
TEST_F(Factory, FailedVerificationKeepsTheOldVersionAndEveryTryInstalls) {
    SetOldVersion("4");
    // The spoiled archive manifest goes to the partition with the install, so each verification
    // fails; the lines for retries 0 and 4 are checked as the first and the last.
    testfiles::Write("checksum.velk", SpoilFirstLine(testfiles::Read("checksum.velk")));
    int group_failed = 0;
    EXPECT_EQ(UPDTFactoryUpdate(&group_failed), UPDT_ERR_FACTORY);
    for (const char* line : {"updater: failed to verify images, retry 0",
                             "updater: failed to verify images, retry 4"}) {
        EXPECT_TRUE(TestSyslog().Has(line)) << line << "\n" << TestSyslog().Dump();
    }
    EXPECT_EQ(FactoryFile("GRUB_VER"), VersionFile("4"));
}

// Build 100 makes every try install, but with group update on, the first failed verification ends
// the run: group_failed becomes 1 and no retry 1 line is logged.
TEST_F(Factory, GroupUpdateFailsAtTheFirstVerification) {
    SetBuild(100);  // every try would install again
    testfiles::Write("checksum.velk", SpoilFirstLine(testfiles::Read("checksum.velk")));
    test_settings::Set([](UPDATER_SETTINGS& settings) { settings.group_update = true; });
    int group_failed = 0;
    EXPECT_EQ(UPDTFactoryUpdate(&group_failed), UPDT_ERR_FACTORY);
    EXPECT_EQ(group_failed, 1);
    EXPECT_FALSE(TestSyslog().Has("updater: failed to verify images, retry 1"));
}

// Each part a verification is asked for is verified, whatever bit asks for the
// partition's top (the highest one included), and only those.
TEST_F(Factory, VerificationCoversThePartsItIsAskedFor) {
    // flags selects what is verified: UPDT_FACTORY_GRUB_FOLDER for boot/grub, and 0x2, 0x4 or
    // INT_MIN in the rows for the partition's top; flags 0 asks for nothing and gives -1.
    struct Case {
        const char* name;
        int flags;
        bool top_spoiled;
        int result;
    };
    const Case cases[] = {
        {"no part at all", 0, false, -1},
        {"GRUB folder; a spoiled top is not looked at", UPDT_FACTORY_GRUB_FOLDER, true, 0},
        {"the top", 0x2, false, 0},
        {"a spoiled top", 0x2, true, -1},
        {"a spoiled top asked for by the highest bit", INT_MIN, true, -1},
        {"both", UPDT_FACTORY_GRUB_FOLDER | 0x4, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row rewrites both manifests and zImage, because the row before may have spoiled the
        // top.
        OnFactory([&](const std::string& root) {
            sandbox::WriteManifest(root + "/boot/grub", {"stage2"});
            testfiles::Write(root + "/zImage", "KERNEL");
            sandbox::WriteManifest(root, {"zImage"});
            // The kernel changes after its manifest is written, so only a check of the top sees
            // the wrong sum.
            if (c.top_spoiled) testfiles::Write(root + "/zImage", "KERNEL, CHANGED");
        });
        // Holds the partition mounted while VELKFactoryVerifyPatch runs; ok() must be true first.
        MountedPartition factory(kFactoryPartitionDevice);
        ASSERT_TRUE(factory.ok());
        EXPECT_EQ(VELKFactoryVerifyPatch(c.flags), c.result);
    }
}

// Without grub.conf the GRUB step fails on every try: the whole update returns -1 with five retry
// lines at LOG_INFO, while a null group_failed gives UPDT_ERR_FACTORY and "Error parameter".
TEST_F(Factory, GrubStepFailingEveryTime) {
    SetBuild(100);
    OnFactory([](const std::string& root) { unlink((root + "/boot/grub/grub.conf").c_str()); });
    int group_failed = 0;
    EXPECT_EQ(UPDTFactoryUpdate(&group_failed), -1);
    for (int t = 0; t < 5; ++t) {
        std::string line =
            "updater: failed to update factory partition, retry " + std::to_string(t);
        EXPECT_EQ(TestSyslog().SeverityOf(line), LOG_INFO) << line;
    }
    EXPECT_EQ(UPDTFactoryUpdate(nullptr), UPDT_ERR_FACTORY);
    EXPECT_TRUE(TestSyslog().Has("updater: Error parameter"));
}

}  // namespace
