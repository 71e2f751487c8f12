/*
 * Tests the gate that decides whether a patch may go onto the running system, and the platform
 * check. System() and Patch() build version records; the gate writes its refusal text to
 * /tmp/update.message, its upgrade line to the update log and its comparisons to syslog. The Gate
 * fixture removes both files and clears syslog before each test, so each check sees only that
 * test's output. TooOld covers systems that must first reach an intermediate version,
 * BuildComparison the two allowance modes, and the remaining tests cover the major-version stop,
 * the upgrade line, missing arguments and the platform rule.
 */
#include "updater/checks/version_gate.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::TestSyslog;

constexpr char kMessage[] = "/tmp/update.message";
constexpr char kLog[] = "/var/log/velkupdate.log";

// versionnumber is major*100 plus minor mod 100: 2.1 gives 201, 4.3 gives 403 and 4.99 gives 499.
// buildphase 3 shows in the upgrade line when productversion is empty.
SYS_VERSION_INFO System(int major, int minor, int build, const char* product = "") {
    SYS_VERSION_INFO s{};
    s.majorversion = major;
    s.minorversion = minor;
    s.versionnumber = major * 100 + minor % 100;
    s.buildnumber = build;
    s.buildphase = 3;
    // snprintf cuts product to the field's size and always ends it with a zero byte.
    snprintf(s.productversion, sizeof(s.productversion), "%s", product);
    return s;
}

// By default a 7.2 patch: versionnumber 702 and product "7.2"; major can be changed to test the
// major-version stop.
PATCH_VERSION_INFO Patch(int build, int major = 7) {
    PATCH_VERSION_INFO p{};
    p.majorversion = major;
    p.minorversion = 2;
    p.versionnumber = major * 100 + 2;
    p.buildnumber = build;
    snprintf(p.productversion, sizeof(p.productversion), "7.2");
    return p;
}

class Gate : public testing::Test {
  protected:
    void SetUp() override {
        unlink(kMessage);
        unlink(kLog);
        TestSyslog().Clear();
    }
};

struct TooOldCase {
    const char* name;
    int major, minor, build;
    const char* message;
};

void PrintTo(const TooOldCase& c, std::ostream* os) {
    *os << c.name;
}

class TooOld : public Gate, public testing::WithParamInterface<TooOldCase> {};

// With UPDT_MINIMUM_BUILD_APPLIES the gate refuses, sets UPDT_ERR_TOO_OLD, writes the row's
// message as extramsg and logs the system's versionnumber, for example 201 for 2.1.
TEST_P(TooOld, NamesTheIntermediateVersion) {
    const TooOldCase& c = GetParam();
    SYS_VERSION_INFO system = System(c.major, c.minor, c.build);
    PATCH_VERSION_INFO patch = Patch(42962);
    int code = 0;
    EXPECT_EQ(
        UPDTCheckVersion(&system, &patch, UPDT_MINIMUM_BUILD_APPLIES, UPDT_NEWER_BUILD_ONLY, &code),
        -1);
    EXPECT_EQ(code, UPDT_ERR_TOO_OLD);
    EXPECT_EQ(testfiles::Read(kMessage), std::string("extramsg=\"") + c.message + "\"\n");
    EXPECT_TRUE(TestSyslog().Has("updater: orgKOSVersion=" + std::to_string(system.versionnumber)));
}

// Each row names the next step up: 2.0 goes to 2.1; 2.1 and 4.2 go to 4.3; 4.3 and 4.99 go to 5.0;
// 5.2 build 5564 goes to 5.2-5565; 5.2 build 5565 and 6.0 build 7320 go to 6.0-7321.
INSTANTIATE_TEST_SUITE_P(
    Table, TooOld,
    testing::Values(TooOldCase{.name = "Kos2_0Build7000",
                               .major = 2,
                               .minor = 0,
                               .build = 7000,
                               .message = "Please upgrade to KOS 2.1 first."},
                    TooOldCase{.name = "Kos2_1Build7000",
                               .major = 2,
                               .minor = 1,
                               .build = 7000,
                               .message = "Please upgrade to KOS 4.3 first."},
                    TooOldCase{.name = "Kos4_2Build7000",
                               .major = 4,
                               .minor = 2,
                               .build = 7000,
                               .message = "Please upgrade to KOS 4.3 first."},
                    TooOldCase{.name = "Kos4_3Build7000",
                               .major = 4,
                               .minor = 3,
                               .build = 7000,
                               .message = "Please upgrade to KOS 5.0 first."},
                    TooOldCase{.name = "Kos4_99Build7000",
                               .major = 4,
                               .minor = 99,
                               .build = 7000,
                               .message = "Please upgrade to KOS 5.0 first."},
                    TooOldCase{.name = "Kos5_2Build5564",
                               .major = 5,
                               .minor = 2,
                               .build = 5564,
                               .message = "Please upgrade to KOS 5.2-5565 first."},
                    TooOldCase{.name = "Kos5_2Build5565",
                               .major = 5,
                               .minor = 2,
                               .build = 5565,
                               .message = "Please upgrade to KOS 6.0-7321 first."},
                    TooOldCase{.name = "Kos6_0Build7320",
                               .major = 6,
                               .minor = 0,
                               .build = 7320,
                               .message = "Please upgrade to KOS 6.0-7321 first."}),
    CaseName());

struct BuildCase {
    const char* name;
    int system_build, patch_build, allow_old, allow_same;
    int result;
};

void PrintTo(const BuildCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildComparison : public Gate, public testing::WithParamInterface<BuildCase> {};

// On a 7.1 system the code is 0 on success, otherwise UPDT_ERR_BUILD_NOT_NEWER, and syslog shows
// both builds in either case.
TEST_P(BuildComparison, ForwardOnly) {
    const BuildCase& c = GetParam();
    SYS_VERSION_INFO system = System(7, 1, c.system_build);
    PATCH_VERSION_INFO patch = Patch(c.patch_build);
    int code = 0;
    EXPECT_EQ(UPDTCheckVersion(&system, &patch, c.allow_old, c.allow_same, &code), c.result);
    EXPECT_EQ(code, c.result == 0 ? 0 : UPDT_ERR_BUILD_NOT_NEWER);
    EXPECT_TRUE(TestSyslog().Has("updater: orgBuildNumber = " + std::to_string(c.system_build) +
                                 ", newBuildNumber=" + std::to_string(c.patch_build)));
    EXPECT_FALSE(testfiles::Exists(kMessage));  // a build refusal leaves no message
}

// Equal builds pass when either allowance is given and fail with neither; an older patch build
// fails even with both. UPDT_ANY_OLD_SYSTEM lets build 7000 pass, where TooOld refuses it.
INSTANTIATE_TEST_SUITE_P(
    Modes, BuildComparison,
    testing::Values(BuildCase{.name = "NewerBuild",
                              .system_build = 7321,
                              .patch_build = 7322,
                              .allow_old = UPDT_MINIMUM_BUILD_APPLIES,
                              .allow_same = UPDT_NEWER_BUILD_ONLY,
                              .result = 0},
                    BuildCase{.name = "SameBuildInAnUpdateRun",
                              .system_build = 42218,
                              .patch_build = 42218,
                              .allow_old = UPDT_MINIMUM_BUILD_APPLIES,
                              .allow_same = UPDT_NEWER_BUILD_ONLY,
                              .result = -1},
                    BuildCase{.name = "SameBuildInTheNetworkInstall",
                              .system_build = 42218,
                              .patch_build = 42218,
                              .allow_old = UPDT_ANY_OLD_SYSTEM,
                              .allow_same = UPDT_NEWER_BUILD_ONLY,
                              .result = 0},
                    // the -d check
                    BuildCase{.name = "SameBuildOnDisk",
                              .system_build = 42218,
                              .patch_build = 42218,
                              .allow_old = UPDT_ANY_OLD_SYSTEM,
                              .allow_same = UPDT_SAME_BUILD_ALLOWED,
                              .result = 0},
                    BuildCase{.name = "SameBuildAllowed",
                              .system_build = 42218,
                              .patch_build = 42218,
                              .allow_old = UPDT_MINIMUM_BUILD_APPLIES,
                              .allow_same = UPDT_SAME_BUILD_ALLOWED,
                              .result = 0},
                    BuildCase{.name = "OlderBuildWithBothAllowances",
                              .system_build = 42218,
                              .patch_build = 42217,
                              .allow_old = UPDT_ANY_OLD_SYSTEM,
                              .allow_same = UPDT_SAME_BUILD_ALLOWED,
                              .result = -1},
                    BuildCase{.name = "OlderBuild",
                              .system_build = 42218,
                              .patch_build = 42217,
                              .allow_old = UPDT_MINIMUM_BUILD_APPLIES,
                              .allow_same = UPDT_NEWER_BUILD_ONLY,
                              .result = -1},
                    BuildCase{.name = "SystemBelowTheMinimumBuildInTheNetworkInstall",
                              .system_build = 7000,
                              .patch_build = 42962,
                              .allow_old = UPDT_ANY_OLD_SYSTEM,
                              .allow_same = UPDT_NEWER_BUILD_ONLY,
                              .result = 0}),
    CaseName());

// Major version 1 on either side stops the gate with UPDT_ERR_MAJOR_VERSION before builds are
// compared, and writes no message file.
TEST_F(Gate, MajorVersionOneStopsBeforeAnyBuildCheck) {
    SYS_VERSION_INFO system = System(1, 0, 7000);
    PATCH_VERSION_INFO patch = Patch(42962);
    int code = 0;
    EXPECT_EQ(
        UPDTCheckVersion(&system, &patch, UPDT_MINIMUM_BUILD_APPLIES, UPDT_NEWER_BUILD_ONLY, &code),
        -1);
    EXPECT_EQ(code, UPDT_ERR_MAJOR_VERSION);
    EXPECT_TRUE(TestSyslog().Has("updater: orgMajorVersion=1, patch version: 7"));
    EXPECT_FALSE(testfiles::Exists(kMessage));

    system = System(7, 1, 42218);
    patch = Patch(42962, 1);
    EXPECT_EQ(
        UPDTCheckVersion(&system, &patch, UPDT_MINIMUM_BUILD_APPLIES, UPDT_NEWER_BUILD_ONLY, &code),
        -1);
    EXPECT_EQ(code, UPDT_ERR_MAJOR_VERSION);
}

// With a product version the line shows "7.1.42218"; without one it is built from major, minor,
// buildphase and build, "7.1.3.42218". The tab before each line follows the log's time.
TEST_F(Gate, UpgradeLineInItsTwoForms) {
    SYS_VERSION_INFO system = System(7, 1, 42218, "7.1");
    PATCH_VERSION_INFO patch = Patch(42962);
    int code = 0;
    ASSERT_EQ(
        UPDTCheckVersion(&system, &patch, UPDT_MINIMUM_BUILD_APPLIES, UPDT_NEWER_BUILD_ONLY, &code),
        0);
    system = System(7, 1, 42218);
    ASSERT_EQ(
        UPDTCheckVersion(&system, &patch, UPDT_MINIMUM_BUILD_APPLIES, UPDT_NEWER_BUILD_ONLY, &code),
        0);
    std::string log = testfiles::Read(kLog);
    EXPECT_NE(log.find("\tUpgrade from version 7.1.42218 to version 7.2.42962\n"),
              std::string::npos);
    EXPECT_NE(log.find("\tUpgrade from version 7.1.3.42218 to version 7.2.42962\n"),
              std::string::npos)
        << log;
}

// A null patch gives -1 and "bad parameters" in syslog, and code keeps its 77.
TEST_F(Gate, MissingArguments) {
    int code = 77;
    SYS_VERSION_INFO system = System(7, 1, 42218);
    EXPECT_EQ(UPDTCheckVersion(&system, nullptr, UPDT_MINIMUM_BUILD_APPLIES, UPDT_NEWER_BUILD_ONLY,
                               &code),
              -1);
    EXPECT_EQ(code, 77);
    EXPECT_TRUE(TestSyslog().Has("updater: bad parameters"));
}

// The compare ignores case: KS400 matches ks400, while ks400 against ks900 gives UPDT_ERR_PLATFORM
// with both names logged.
TEST_F(Gate, PlatformRuleIgnoresCase) {
    EXPECT_EQ(UPDTCheckPlatform("kos_x86_64_KS400", "KOS_x86_64_ks400"), 0);
    EXPECT_EQ(UPDTCheckPlatform("kos_x86_64_ks400", "kos_x86_64_ks900"), UPDT_ERR_PLATFORM);
    EXPECT_TRUE(TestSyslog().Has(
        "updater: Org Unique = [kos_x86_64_ks400], New Unique=[kos_x86_64_ks900]"));
    // only the first 128 characters count
    std::string a(128, 'a'), b(128, 'A');
    // 128 a's then "x" against 128 A's then "y" match, since the differing 129th character is not
    // compared.
    EXPECT_EQ(UPDTCheckPlatform((a + "x").c_str(), (b + "y").c_str()), 0);
}

}  // namespace
