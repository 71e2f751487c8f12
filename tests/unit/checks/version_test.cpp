/*
 * Drives the two version readers, UPDTGetSysVersionInfo and UPDTGetPatchVersionInfo, against
 * VERSION and velkinfo.conf files written into the sandbox, and checks the parsed fields, return
 * values, error codes and syslog lines. Each test starts from the fixture's valid files and then
 * overwrites one of them to reach a failing or edge case. The readers return 0 or -1, and on
 * failure they store an error code through the out pointer. The fixture presets that code to -1,
 * so a test can see that a success leaves it alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>

#include <string>

#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"
#include "updater/base/exit_codes.h"
#include "updater/checks/checks.h"
#include "updater/checks/version_gate.h"

namespace {

using sandbox::TestSyslog;

// Folder standing for an unpacked update archive; the fixture creates it and its VERSION file, and
// later tests rewrite or remove that file.
constexpr char kArchive[] = "/tmp/archive";

// A valid system VERSION text for 7.1 build 42218; extra lets a test append keys such as
// productversion.
std::string SystemVersion(const std::string& extra = "") {
    return "majorversion=\"7\"\nminorversion=\"1\"\nbuildphase=\"2\"\nbuildnumber=\"42218\"\n" +
           extra;
}

// A valid archive VERSION text for 7.2 with every size key; build is spliced in as text, so a test
// can pass a value longer than the reader accepts.
std::string ArchiveVersion(const std::string& build = "42962") {
    return "unique=\"kos_x86_64_ks400\"\nmajorversion=\"7\"\nminorversion=\"2\"\n"
           "productversion=\"7.2\"\nbuildphase=\"1\"\nbuildnumber=\"" +
           build +
           "\"\n"
           "extractsize=\"300000\"\npackageextractsize=\"2048\"\nindexdbextractsize=\"512\"\n"
           "velkhdpackimgextractsize=\"64\"\n";
}

class VersionRecords : public testing::Test {
  protected:
    // Lays down a valid system and archive before each test and clears the captured syslog, so
    // that Has and Lines see only this test's lines.
    void SetUp() override {
        mkdir(kArchive, 0755);
        testfiles::Write("/etc.defaults/velkinfo.conf", "unique=\"kos_x86_64_ks400\"\n");
        testfiles::Write("/etc.defaults/VERSION", SystemVersion());
        testfiles::Write(std::string(kArchive) + "/VERSION", ArchiveVersion());
        TestSyslog().Clear();
    }
    // Zeroes info and presets code to -1, so each assertion on info or code reflects only this
    // call.
    int ReadSystem(SYS_VERSION_INFO& info) {
        info = {};
        code = -1;
        return UPDTGetSysVersionInfo("/", &info, &code);
    }
    int ReadArchive(PATCH_VERSION_INFO& info) {
        info = {};
        code = -1;
        return UPDTGetPatchVersionInfo(kArchive, &info, &code);
    }
    // Error code written by a failed read; it stays -1 when a read succeeds.
    int code = -1;
};

TEST_F(VersionRecords, SystemRecordWithDefaults) {
    SYS_VERSION_INFO info;
    ASSERT_EQ(ReadSystem(info), 0);
    // versionnumber is majorversion times 100 plus minorversion: 7 and 1 give 701.
    EXPECT_EQ(info.versionnumber, 701);
    EXPECT_EQ(info.buildnumber, 42218);
    EXPECT_EQ(info.buildphase, 2);
    EXPECT_STREQ(info.productversion, "");  // the key is optional
    EXPECT_STREQ(info.os_name, "KOS");
    EXPECT_STREQ(info.unique, "kos_x86_64_ks400");
    EXPECT_EQ(code, -1);  // untouched on success
}

// One row of the parameterized system cases: the two files to write, the expected return and code,
// and a log line that must appear.
struct SysCase {
    const char* name;
    std::string velkinfo;
    std::string version;
    int result;
    int code;
    const char* log_line;  // expected log line, or null
};

// Lets gtest show a row by its name instead of dumping its bytes.
void PrintTo(const SysCase& c, std::ostream* os) {
    *os << c.name;
}

class SystemRecordCases : public VersionRecords, public testing::WithParamInterface<SysCase> {};

// Overwrites both system files with the row's text; a row with a null log_line skips the syslog
// check.
TEST_P(SystemRecordCases, CodesAndLogLines) {
    testfiles::Write("/etc.defaults/velkinfo.conf", GetParam().velkinfo);
    testfiles::Write("/etc.defaults/VERSION", GetParam().version);
    SYS_VERSION_INFO info;
    EXPECT_EQ(ReadSystem(info), GetParam().result);
    EXPECT_EQ(code, GetParam().code);
    if (GetParam().log_line) {
        EXPECT_TRUE(TestSyslog().Has(GetParam().log_line)) << TestSyslog().Dump();
    }
}

// A velkinfo.conf holding only the unique key, for rows that vary VERSION.
const std::string kUnique = "unique=\"kos_x86_64_ks400\"\n";
INSTANTIATE_TEST_SUITE_P(
    Records, SystemRecordCases,
    testing::Values(
        SysCase{.name = "WithoutUnique",
                .velkinfo = "os_name=\"KOS\"\n",
                .version = SystemVersion(),
                .result = -1,
                .code = UPDT_ERR_SYS_UNIQUE,
                .log_line = "updater_util: fail to read company in ///etc.defaults/velkinfo.conf"},
        SysCase{.name = "WithoutMinorVersion",
                .velkinfo = kUnique,
                .version = "majorversion=\"7\"\nbuildphase=\"2\"\nbuildnumber=\"1\"\n",
                .result = -1,
                .code = UPDT_ERR_SYS_VERSION,
                .log_line = "updater_util: fail to read minor version in ///etc.defaults/VERSION"},
        // 8 characters fit the 9-byte buffer, 9 do not
        SysCase{.name = "BuildNumberOf8Characters",
                .velkinfo = kUnique,
                .version = "majorversion=7\nminorversion=1\nbuildphase=2\nbuildnumber=12345678\n",
                .result = 0,
                .code = -1,
                .log_line = nullptr},
        SysCase{.name = "BuildNumberOf9Characters",
                .velkinfo = kUnique,
                .version = "majorversion=7\nminorversion=1\nbuildphase=2\nbuildnumber=123456789\n",
                .result = -1,
                .code = UPDT_ERR_SYS_VERSION,
                .log_line = "updater_util: fail to read buildnumber in ///etc.defaults/VERSION"},
        // majorversion 0: read to the end, then refused as invalid
        SysCase{
            .name = "MajorVersionZero",
            .velkinfo = kUnique,
            .version = "majorversion=0\nminorversion=99\nbuildphase=2\nbuildnumber=42218\n",
            .result = -1,
            .code = UPDT_ERR_SYS_VERSION,
            .log_line = "updater_util: bad buildnumber or version of system in [/]: 42218, 0, 99"},
        SysCase{
            .name = "BuildNumberNotANumber",
            .velkinfo = kUnique,
            .version = "majorversion=7\nminorversion=1\nbuildphase=2\nbuildnumber=abc\n",
            .result = -1,
            .code = UPDT_ERR_SYS_VERSION,
            .log_line = "updater_util: bad buildnumber or version of system in [/]: abc, 7, 1"}),
    CaseName());

// Shows how the text of each value becomes a number: leading blanks and a sign are taken, trailing
// text is dropped, and a value past 32 bits keeps only its low bits.
TEST_F(VersionRecords, NumberConversion) {
    testfiles::Write("/etc.defaults/velkinfo.conf", kUnique + "os_name=\"KOS-NEXT\"\n");
    testfiles::Write("/etc.defaults/VERSION",
                     "majorversion=\" +6x\"\nminorversion=\"-105\"\nbuildphase=\"4294967297\"\n"
                     "buildnumber=\"0042218\"\nproductversion=\"6.2\"\n");
    SYS_VERSION_INFO info;
    ASSERT_EQ(ReadSystem(info), 0);
    EXPECT_EQ(info.majorversion, 6);
    EXPECT_EQ(info.minorversion, -105);
    // 6 * 100 + (-105 % 100) = 600 + (-5) = 595.
    EXPECT_EQ(info.versionnumber, 595);  // the remainder keeps the sign of minorversion
    // 4294967297 is 2^32 + 1, so only the 1 survives.
    EXPECT_EQ(info.buildphase, 1);       // low 32 bits
    EXPECT_EQ(info.buildnumber, 42218);
    EXPECT_STREQ(info.os_name, "KOS-NEXT");  // 8 characters fit the 9-byte field
    EXPECT_STREQ(info.productversion, "6.2");

    // Rewrites velkinfo.conf alone; the VERSION written above is read again unchanged.
    testfiles::Write("/etc.defaults/velkinfo.conf", kUnique + "os_name=\"KOS-NEXT1\"\n");
    ASSERT_EQ(ReadSystem(info), 0);
    EXPECT_STREQ(info.os_name, "KOS");  // a name that does not fit counts as absent
}

// The fixture's archive file is read untouched: 7 and 2 give 702, and each size key lands in its
// own field.
TEST_F(VersionRecords, ArchiveRecord) {
    PATCH_VERSION_INFO info;
    ASSERT_EQ(ReadArchive(info), 0);
    EXPECT_STREQ(info.unique, "kos_x86_64_ks400");
    EXPECT_STREQ(info.productversion, "7.2");
    EXPECT_EQ(info.versionnumber, 702);
    EXPECT_EQ(info.buildnumber, 42962);
    EXPECT_EQ(info.extractsize, 300000);
    EXPECT_EQ(info.packageextractsize, 2048);
    EXPECT_EQ(info.indexdbextractsize, 512);
    EXPECT_EQ(info.velkhdpackimgextractsize, 64);
}

// Four shapes of a bad archive VERSION are each refused with the same code: empty, unreadable by
// its owner, a folder, and absent.
TEST_F(VersionRecords, ArchiveFileMustBeANonEmptyOwnerReadableFile) {
    const std::string path = std::string(kArchive) + "/VERSION";
    PATCH_VERSION_INFO info;
    testfiles::Write(path, "");
    EXPECT_EQ(ReadArchive(info), -1);
    EXPECT_EQ(code, UPDT_ERR_PATCH_VERSION);
    // Mode 0044 grants read to group and others but not to the owner.
    testfiles::Write(path, ArchiveVersion(), 0044);
    EXPECT_EQ(ReadArchive(info), -1);
    EXPECT_EQ(code, UPDT_ERR_PATCH_VERSION);
    unlink(path.c_str());
    mkdir(path.c_str(), 0755);
    EXPECT_EQ(ReadArchive(info), -1);
    EXPECT_EQ(code, UPDT_ERR_PATCH_VERSION);
    rmdir(path.c_str());
    EXPECT_EQ(ReadArchive(info), -1);
    EXPECT_EQ(code, UPDT_ERR_PATCH_VERSION);
    // Matches only the start of the line that names the file, whichever of the four cases wrote
    // it.
    EXPECT_TRUE(TestSyslog().Has("updater_util: the file [/tmp/archive/VERSION]"));
}

// Unlike the system reader, the archive reader fails with its own code when the unique key is
// missing and writes no syslog line.
TEST_F(VersionRecords, ArchiveWithoutUniqueIsCode9WithoutALogLine) {
    std::string version = ArchiveVersion();
    // Drops the first line of the valid text, which is the unique key.
    testfiles::Write(std::string(kArchive) + "/VERSION", version.substr(version.find('\n') + 1));
    PATCH_VERSION_INFO info;
    EXPECT_EQ(ReadArchive(info), -1);
    EXPECT_EQ(code, UPDT_ERR_PATCH_UNIQUE);
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
}

TEST_F(VersionRecords, ArchiveMissingAKey) {
    std::string version = ArchiveVersion();
    // Cuts one key and its whole line out of the valid text and leaves the rest intact.
    version.erase(version.find("indexdbextractsize"), strlen("indexdbextractsize=\"512\"\n"));
    testfiles::Write(std::string(kArchive) + "/VERSION", version);
    PATCH_VERSION_INFO info;
    EXPECT_EQ(ReadArchive(info), -1);
    EXPECT_EQ(code, UPDT_ERR_PATCH_VERSION);
    EXPECT_TRUE(TestSyslog().Has("updater_util: Fail to get indexdb size"));
}

// A nine-character build number is one more than the system reader's buffer takes, and the archive
// read fails with the build-number log line.
TEST_F(VersionRecords, ArchiveBuildNumberLongerThanItsBuffer) {
    testfiles::Write(std::string(kArchive) + "/VERSION", ArchiveVersion("123456789"));
    PATCH_VERSION_INFO info;
    EXPECT_EQ(ReadArchive(info), -1);
    EXPECT_EQ(code, UPDT_ERR_PATCH_VERSION);
    EXPECT_TRUE(TestSyslog().Has("updater_util: Fail to read new build number"));
}

}  // namespace
