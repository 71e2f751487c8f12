// Values and config-info lists of a service's configuration.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "lib/error_state.h"
#include "lib/storage/servicecfg.h"
#include "lib/sz_list.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/servicecfg_test_util.h"

namespace {

using namespace servicetest;
using sandbox::TestSyslog;
using storagetest::Entries;

// Adds a helper that writes a valid base file. Tests then add layers on top and read back the
// effective configuration.
class ServiceValues : public ServiceFolders {
  protected:
    // A valid base configuration with extra top-level members (JSON text
    // without braces, starting with a comma when not empty).
    static void Base(const std::string& name, const std::string& members) {
        // The members are pasted just before the closing brace, so an empty string gives the
        // minimal valid base.
        WriteAt(BasePath(name),
                R"({"auto_start":"yes","init_job_map":{"upstart":["job"]})" + members + "}");
    }
};

TEST_F(ServiceValues, StringValueOfTheEffectiveConfiguration) {
    // The runtime layer's display_name replaces the base's.
    Base("svc", R"(,"display_name":"Base","number":5)");
    WriteAt(RuntimePath("svc"), R"({"display_name":"Running service"})");
    char value[8] = {};
    // The value is 8 bytes, so "Running service" is cut to 7 characters plus the NUL. Finding the
    // key returns 1.
    EXPECT_EQ(ServiceCfgStringValueGet("svc", "display_name", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "Running");  // cut to the buffer
    // An absent key returns 0. A non-string value returns -1 with VLIBC_ERR_SERVICE_CFG. An
    // unknown service, a zero-size buffer and null arguments each return -1.
    EXPECT_EQ(ServiceCfgStringValueGet("svc", "absent", value, sizeof(value)), 0);
    EXPECT_EQ(ServiceCfgStringValueGet("svc", "number", value, sizeof(value)), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_SERVICE_CFG);
    EXPECT_EQ(ServiceCfgStringValueGet("none", "display_name", value, sizeof(value)), -1);
    EXPECT_EQ(ServiceCfgStringValueGet("svc", "display_name", value, 0), -1);
    EXPECT_EQ(ServiceCfgStringValueGet("svc", nullptr, value, sizeof(value)), -1);
    EXPECT_EQ(ServiceCfgStringValueGet(nullptr, "display_name", value, sizeof(value)), -1);
}

// run_setting is the expected result, and -1 means the call must fail.
struct RunCase {
    const char* name;
    const char* auto_start;  // JSON value
    const char* pause;       // JSON value, null: absent
    int run_setting;         // -1: failure
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class RunSetting : public ServiceValues, public testing::WithParamInterface<RunCase> {};

// Base writes auto_start "yes", but the override layer replaces it with the case's value, which
// may be any JSON type.
TEST_P(RunSetting, FromAutoStartAndPause) {
    const RunCase& c = GetParam();
    Base("svc", "");
    // The override carries the values, so auto_start may be of any type.
    std::string layer = std::string(R"({"auto_start":)") + c.auto_start;
    if (c.pause) layer += std::string(R"(,"pause":)") + c.pause;
    WriteAt(OverridePath("svc"), layer + "}");
    int run_setting = 0;
    EXPECT_EQ(ServiceCfgServiceRunkeyGet("svc", &run_setting), c.run_setting < 0 ? -1 : 0);
    // The output value is compared only for positive expectations. On failure its content is not
    // checked.
    if (c.run_setting > 0) {
        EXPECT_EQ(run_setting, c.run_setting);
    }
    // Only the start and paused settings count as enabled. A failed lookup counts as not enabled.
    int enabled = c.run_setting == SERVICE_RUN_START || c.run_setting == SERVICE_RUN_PAUSED;
    EXPECT_EQ(ServiceIsEnabled("svc"), enabled);
}

// yes, no and pause match in any letter case. The pause key turns "yes" into paused and is ignored
// for "no". A longer auto_start such as "pauses" or "yesyesyes" fails instead of matching a
// prefix, while a long pause value is not taken as "yes" and leaves the start setting.
INSTANTIATE_TEST_SUITE_P(
    Values, RunSetting,
    testing::Values(
        RunCase{.name = "Yes",
                .auto_start = R"("yes")",
                .pause = nullptr,
                .run_setting = SERVICE_RUN_START},
        RunCase{.name = "YesNotPaused",
                .auto_start = R"("yes")",
                .pause = R"("no")",
                .run_setting = SERVICE_RUN_START},
        RunCase{.name = "CapitalYesPaused",
                .auto_start = R"("YES")",
                .pause = R"("yes")",
                .run_setting = SERVICE_RUN_PAUSED},
        RunCase{.name = "YesPausedInCapitals",
                .auto_start = R"("Yes")",
                .pause = R"("YES")",
                .run_setting = SERVICE_RUN_PAUSED},
        RunCase{.name = "No",
                .auto_start = R"("no")",
                .pause = R"("yes")",
                .run_setting = SERVICE_RUN_NO_START},
        RunCase{.name = "CapitalNo",
                .auto_start = R"("NO")",
                .pause = nullptr,
                .run_setting = SERVICE_RUN_NO_START},
        RunCase{.name = "Pause",
                .auto_start = R"("pause")",
                .pause = R"("no")",
                .run_setting = SERVICE_RUN_PAUSED},
        RunCase{.name = "CapitalPause",
                .auto_start = R"("PAUSE")",
                .pause = nullptr,
                .run_setting = SERVICE_RUN_PAUSED},
        // "pauses" would read as "pause" if it were cut.
        RunCase{.name = "SixCharacters",
                .auto_start = R"("pauses")",
                .pause = nullptr,
                .run_setting = -1},
        RunCase{
            .name = "Longer", .auto_start = R"("yesyesyes")", .pause = nullptr, .run_setting = -1},
        RunCase{.name = "Unknown", .auto_start = R"("maybe")", .pause = nullptr, .run_setting = -1},
        RunCase{.name = "Empty", .auto_start = R"("")", .pause = nullptr, .run_setting = -1},
        RunCase{.name = "NotAString", .auto_start = "1", .pause = nullptr, .run_setting = -1},
        RunCase{.name = "PauseNotAString",
                .auto_start = R"("yes")",
                .pause = "true",
                .run_setting = -1},
        RunCase{.name = "LongPauseIsCut",
                .auto_start = R"("yes")",
                .pause = R"("yesyesyes")",
                .run_setting = SERVICE_RUN_START}),
    CaseName());

// An unknown service fails the lookup and is not enabled. A null name also returns 0, after
// logging the failed check.
TEST_F(ServiceValues, UnknownServiceIsNotEnabled) {
    int run_setting = 0;
    EXPECT_EQ(ServiceCfgServiceRunkeyGet("none", &run_setting), -1);
    EXPECT_EQ(ServiceIsEnabled("none"), 0);
    EXPECT_EQ(ServiceIsEnabled(nullptr), 0);
    EXPECT_TRUE(
        TestSyslog().Has("service_is_enabled: Invaild Argument (((void *)0) != szService)=[0]\n"))
        << TestSyslog().Dump();
}

// package is the expected return of ServiceIsPackage for the given base members.
struct PackageCase {
    const char* name;
    const char* members;
    int package;
};

void PrintTo(const PackageCase& c, std::ostream* os) {
    *os << c.name;
}

class Package : public ServiceValues, public testing::WithParamInterface<PackageCase> {};

// Only the exact lowercase string "yes" returns 1. Other letter cases, a trailing blank, a missing
// key and a non-string value all return 0.
TEST_P(Package, OnlyExactlyLowerCaseYes) {
    Base("svc", GetParam().members);
    EXPECT_EQ(ServiceIsPackage("svc"), GetParam().package);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Package,
    testing::Values(
        PackageCase{.name = "Yes", .members = R"(,"is_package":"yes")", .package = 1},
        PackageCase{.name = "CapitalYes", .members = R"(,"is_package":"Yes")", .package = 0},
        PackageCase{.name = "UpperCase", .members = R"(,"is_package":"YES")", .package = 0},
        PackageCase{.name = "TrailingBlank", .members = R"(,"is_package":"yes ")", .package = 0},
        PackageCase{.name = "Absent", .members = "", .package = 0},
        PackageCase{.name = "NotAString", .members = R"(,"is_package":true)", .package = 0}),
    CaseName());

TEST_F(ServiceValues, PackageMarkFromALayerAndMissingName) {
    Base("svc", "");
    // The mark is read from the effective configuration, so an override layer alone can set it.
    WriteAt(OverridePath("svc"), R"({"is_package":"yes"})");
    EXPECT_EQ(ServiceIsPackage("svc"), 1);
    EXPECT_EQ(ServiceIsPackage("none"), 0);
    EXPECT_EQ(ServiceIsPackage(nullptr), 0);
    EXPECT_TRUE(
        TestSyslog().Has("service_is_package: Invaild Argument (((void *)0) != szService)=[0]\n"))
        << TestSyslog().Dump();
}

TEST_F(ServiceValues, ArrayStringsAreAddedOnce) {
    JsonRef object = Parse(R"({"list":["a","b","a",1,null,"c",["x"]],"text":"a"})");
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "c"), 0);
    // The list starts with "c". "a" and "b" are appended, while the second "a", the "c" already
    // present and the non-strings are skipped. The call returns 3.
    EXPECT_EQ(ServiceCfgListGetFromArray(object.get(), "list", list.address()), 3);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"c", "a", "b"}));
    // A key holding a non-array, or a missing key, returns 0 and leaves the list as it was. A null
    // object or a null list returns -1.
    EXPECT_EQ(ServiceCfgListGetFromArray(object.get(), "text", list.address()), 0);
    EXPECT_EQ(ServiceCfgListGetFromArray(object.get(), "absent", list.address()), 0);
    EXPECT_EQ(list.size(), 3);
    EXPECT_EQ(ServiceCfgListGetFromArray(nullptr, "list", list.address()), -1);
    EXPECT_EQ(ServiceCfgListGetFromArray(object.get(), "list", nullptr), -1);
}

TEST_F(ServiceValues, ConfigInfoOfExactlyOneType) {
    Base("svc",
         R"(,"required_resource":{"volume":["/volume1","/volume2","/volume1"],"custom":["rc"]})");
    WriteAt(RuntimePath("svc"), R"({"custom":["kos-upgrade","user"]})");
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "kept"), 0);
    // Volume entries come from required_resource.volume in the effective configuration and are
    // appended after the existing "kept". The duplicate "/volume1" is added once.
    ASSERT_EQ(ServiceCfgConfigInfoGet("svc", SERVICE_INFO_VOLUME, list.address()), 0);
    EXPECT_EQ(Entries(list), (std::vector<std::string>{"kept", "/volume1", "/volume2"}));

    SzList reasons;
    // Custom reasons come from the top-level "custom" key, which here is in the runtime layer.
    // required_resource.custom, "rc", does not appear.
    ASSERT_EQ(ServiceCfgConfigInfoGet("svc", SERVICE_INFO_CUSTOM_REASON, reasons.address()), 0);
    EXPECT_EQ(Entries(reasons), (std::vector<std::string>{"kos-upgrade", "user"}));

    SzList none;
    // The share and sysv keys are absent and add nothing. Upstart adds "job" from init_job_map, so
    // the list ends with that one entry.
    ASSERT_EQ(ServiceCfgConfigInfoGet("svc", SERVICE_INFO_SHARE, none.address()), 0);
    ASSERT_EQ(ServiceCfgConfigInfoGet("svc", SERVICE_INFO_SYSV, none.address()), 0);
    ASSERT_EQ(ServiceCfgConfigInfoGet("svc", SERVICE_INFO_UPSTART, none.address()), 0);
    EXPECT_EQ(Entries(none), (std::vector<std::string>{"job"}));

    // A type made of two flags is refused with a bad-parameter error. A null list and an unknown
    // service each fail too.
    EXPECT_EQ(
        ServiceCfgConfigInfoGet("svc", SERVICE_INFO_VOLUME | SERVICE_INFO_SHARE, none.address()),
        -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(ServiceCfgConfigInfoGet("svc", SERVICE_INFO_VOLUME, nullptr), -1);
    EXPECT_EQ(ServiceCfgConfigInfoGet("none", SERVICE_INFO_VOLUME, none.address()), -1);
}

TEST_F(ServiceValues, ConfigInfoContainerOfTheWrongType) {
    Base("svc", "");
    // The override replaces required_resource with an array, so the volume lookup fails with
    // VLIBC_ERR_SERVICE_CFG.
    WriteAt(OverridePath("svc"), R"({"required_resource":["v"]})");
    SzList list;
    EXPECT_EQ(ServiceCfgConfigInfoGet("svc", SERVICE_INFO_VOLUME, list.address()), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_SERVICE_CFG);
}

TEST_F(ServiceValues, CustomReasonsAreWrittenToTheRuntimeFile) {
    Base("svc", "");
    WriteAt(RuntimePath("svc"), R"({"custom":["old"],"state":"running"})");
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "a"), 0);
    EXPECT_GE(VLIBCSzListAppend(list.address(), "b"), 0);
    // Custom reasons replace the runtime file's "custom" key and keep its other keys. No override
    // file is created.
    ASSERT_EQ(ServiceCfgConfigInfoSet("svc", SERVICE_INFO_CUSTOM_REASON, list.get()), 0);
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("svc"))).get(),
                       R"({"custom":["a","b"],"state":"running"})"))
        << testfiles::Read(RuntimePath("svc"));
    EXPECT_FALSE(testfiles::Exists(OverridePath("svc")));

    SzList empty;
    // An empty list or a null list removes the key rather than writing an empty array.
    ASSERT_EQ(ServiceCfgConfigInfoSet("svc", SERVICE_INFO_CUSTOM_REASON, empty.get()), 0);
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("svc"))).get(), R"({"state":"running"})"));
    ASSERT_EQ(ServiceCfgConfigInfoSet("svc", SERVICE_INFO_CUSTOM_REASON, nullptr), 0);
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("svc"))).get(), R"({"state":"running"})"));
}

TEST_F(ServiceValues, OtherTypesAreWrittenToTheOverrideAlone) {
    Base("svc", R"(,"required_resource":{"volume":["/volume9"]})");
    WriteAt(OverridePath("svc"), R"({"required_resource":"broken","required_velkservice":["x"]})");
    WriteAt(RuntimePath("svc"), R"({"untouched":true})");
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "/volume1"), 0);
    // The override's broken required_resource string is replaced by an object holding only the new
    // volume list. The runtime file stays byte for byte the same.
    ASSERT_EQ(ServiceCfgConfigInfoSet("svc", SERVICE_INFO_VOLUME, list.get()), 0);
    EXPECT_TRUE(
        IsJson(Parse(testfiles::Read(OverridePath("svc"))).get(),
               R"({"required_resource":{"volume":["/volume1"]},"required_velkservice":["x"]})"))
        << testfiles::Read(OverridePath("svc"));
    EXPECT_EQ(testfiles::Read(RuntimePath("svc")), R"({"untouched":true})");

    // A null list for SERVICE_INFO_REQUIRED removes required_velkservice from the override.
    ASSERT_EQ(ServiceCfgConfigInfoSet("svc", SERVICE_INFO_REQUIRED, nullptr), 0);
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(OverridePath("svc"))).get(),
                       R"({"required_resource":{"volume":["/volume1"]}})"));
    // A type value the function does not accept is refused, and so is a null service.
    EXPECT_EQ(ServiceCfgConfigInfoSet("svc", 0x3, list.get()), -1);
    EXPECT_EQ(ServiceCfgConfigInfoSet(nullptr, SERVICE_INFO_VOLUME, list.get()), -1);
}

TEST_F(ServiceValues, ConfigInfoSetOnARuntimeFileThatIsNoObject) {
    Base("svc", "");
    WriteAt(RuntimePath("svc"), "[\"kos-upgrade\"]");
    SzList list;
    // The runtime file parses but is not an object, so the set fails with a log line. The file is
    // gone afterwards.
    EXPECT_EQ(ServiceCfgConfigInfoSet("svc", SERVICE_INFO_CUSTOM_REASON, list.get()), -1);
    EXPECT_TRUE(TestSyslog().Has(
        "servicecfg_config_info_set: Failed to get json object for set service config info"))
        << TestSyslog().Dump();
    EXPECT_FALSE(testfiles::Exists(RuntimePath("svc")));
}

TEST_F(ServiceValues, ConfigInfoSetIntoAReadOnlyFolderChangesNothing) {
    Base("svc", "");
    storagetest::Mounts mounts;
    ASSERT_TRUE(mounts.Add("tmpfs", kRuntimeDir, "tmpfs", 0, "size=64k"));
    WriteAt(RuntimePath("svc"), R"({"custom":["kos-upgrade"]})");
    ASSERT_TRUE(mounts.MakeReadOnly(kRuntimeDir));
    SzList list;
    // The folder is read-only after the first write, so the set fails and the runtime file keeps
    // its old content.
    EXPECT_EQ(ServiceCfgConfigInfoSet("svc", SERVICE_INFO_CUSTOM_REASON, list.get()), -1);
    EXPECT_EQ(testfiles::Read(RuntimePath("svc")), R"({"custom":["kos-upgrade"]})");
}

}  // namespace
