/*
 * Tests UPDTResetUpdateReason. For build 7135 in the VERSION file, it removes "kos-upgrade" from
 * the custom list in the run-time configs of services whose base config says is_package "yes". The
 * fixture writes base and run-time files for five services and keeps each run-time text in
 * before_, so Untouched can compare after the call. Other builds, an unreadable version file, a
 * service that cannot be written, an invalid base file and a missing base folder are checked
 * through the syslog and the files left behind.
 */
#include "updater/update/service_reset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/servicecfg_test_util.h"

namespace {

using namespace servicetest;
using sandbox::TestSyslog;

constexpr char kVersionFile[] = "/etc.defaults/VERSION";

// A base config that passes validation; members is spliced in before the closing brace and must
// start with a comma.
std::string Base(const std::string& members) {
    return R"({"auto_start":"yes","init_job_map":{"upstart":["job"]})" + members + "}";
}

class UpdateReasonReset : public testing::Test {
  protected:
    void SetUp() override {
        ResetFolders();
        TestSyslog().Clear();
        // Build 7135 is the one the reset acts on; some tests overwrite this file with other
        // contents.
        testfiles::Write(kVersionFile, "majorversion=\"7\"\nbuildnumber=\"7135\"\n");
        // Two package services with the reason, and services that are not
        // packages or do not carry it.
        Service("both", R"(,"is_package":"yes")",
                R"({"custom":["kos-upgrade","user-stop"],"s":1})");
        Service("only", R"(,"is_package":"yes")", R"({"custom":["kos-upgrade"],"s":2})");
        // plain has no is_package member, so it is not a package service.
        Service("plain", "", R"({"custom":["kos-upgrade"]})");
        // capital's "Yes" is not treated as a package, as the Untouched check in the first test
        // shows.
        Service("capital", R"(,"is_package":"Yes")", R"({"custom":["kos-upgrade"]})");
        Service("other", R"(,"is_package":"yes")", R"({"custom":["user-stop"]})");
    }
    void TearDown() override {
        ResetFolders();
        unlink(kVersionFile);
    }

    void Service(const std::string& name, const std::string& members, const std::string& runtime) {
        WriteAt(BasePath(name), Base(members));
        WriteAt(RuntimePath(name), runtime);
        // Remembers the exact run-time text so Untouched can detect any rewrite.
        before_[name] = runtime;
    }

    // Whether the run-time file of name is as it was written.
    bool Untouched(const std::string& name) {
        return testfiles::Read(RuntimePath(name)) == before_[name];
    }

    std::map<std::string, std::string> before_;
};

TEST_F(UpdateReasonReset, RemovesTheUpdateReasonFromPackageServices) {
    UPDTResetUpdateReason();
    EXPECT_TRUE(TestSyslog().Has("updater: Start reset reason for v.7135 ")) << TestSyslog().Dump();
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("both"))).get(),
                       R"({"custom":["user-stop"],"s":1})"))
        << testfiles::Read(RuntimePath("both"));
    // When the reason was the only entry, the custom key is dropped entirely rather than left as
    // an empty array.
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("only"))).get(), R"({"s":2})"))
        << testfiles::Read(RuntimePath("only"));
    for (const char* name : {"plain", "capital", "other"}) EXPECT_TRUE(Untouched(name)) << name;
    EXPECT_FALSE(TestSyslog().Contains("Failed")) << TestSyslog().Dump();
}

TEST_F(UpdateReasonReset, OtherBuildsAreLeftAlone) {
    // Build 7136 is logged as needing no reset, and every run-time file stays as written.
    testfiles::Write(kVersionFile, "buildnumber=\"7136\"\n");
    UPDTResetUpdateReason();
    EXPECT_TRUE(TestSyslog().Has("updater: No need to reset reason for v.7136 "))
        << TestSyslog().Dump();
    for (const auto& [name, text] : before_) EXPECT_TRUE(Untouched(name)) << name;

    // Without a buildnumber key the logged version is empty, and the files are again left alone.
    testfiles::Write(kVersionFile, "majorversion=\"7\"\n");
    UPDTResetUpdateReason();
    EXPECT_TRUE(TestSyslog().Has("updater: No need to reset reason for v. "))
        << TestSyslog().Dump();
    EXPECT_TRUE(Untouched("both"));
}

TEST_F(UpdateReasonReset, UnreadableBuildNumberIsLogged) {
    unlink(kVersionFile);
    UPDTResetUpdateReason();
    // A missing VERSION file logs the library's error code and function, and neither reset message
    // appears.
    EXPECT_TRUE(TestSyslog().Contains("Failed to get build number [0x0900 file_get_key_value:"))
        << TestSyslog().Dump();
    EXPECT_FALSE(TestSyslog().Contains("reset reason")) << TestSyslog().Dump();
    EXPECT_TRUE(Untouched("both"));
}

TEST_F(UpdateReasonReset, AFailingServiceDoesNotStopTheOthers) {
    // The reason comes from the override, and the run-time file cannot be
    // replaced because a folder stands at its path.
    WriteAt(BasePath("stuck"), Base(R"(,"is_package":"yes")"));
    // stuck has no run-time file, only the reason in its override, and a folder at the run-time
    // path makes writing fail.
    WriteAt(OverridePath("stuck"), R"({"custom":["kos-upgrade"]})");
    std::filesystem::create_directories(RuntimePath("stuck") + "/inside");
    // An invalid base file is moved aside by the listing and never reset.
    WriteAt(BasePath("broken"), R"({"is_package":"yes"})");

    UPDTResetUpdateReason();
    EXPECT_TRUE(TestSyslog().Contains("Failed to reset stuck [0x2800 servicecfg_root_object_set:"))
        << TestSyslog().Dump();
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("only"))).get(), R"({"s":2})"));
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("both"))).get(),
                       R"({"custom":["user-stop"],"s":1})"));
    // The listing moves the invalid base config into the error folder instead of resetting it.
    EXPECT_TRUE(testfiles::Exists(std::string(kErrorDir) + "/broken.cfg"));
}

TEST_F(UpdateReasonReset, MissingServiceFolderIsLogged) {
    std::filesystem::remove_all(kBaseDir);
    UPDTResetUpdateReason();
    // Without the base folder, listing the services fails and that failure is logged.
    EXPECT_TRUE(TestSyslog().Contains("updater:")) << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Contains("Failed to enum service [0x0900 file_enum_dir:"))
        << TestSyslog().Dump();
}

}  // namespace
