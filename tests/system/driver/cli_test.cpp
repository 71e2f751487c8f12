// The command line: help, refused options, the -f/-b quirks and the choice of
// mode, run as the appliance runs the program.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/appliance.h"
#include "updater/base/exit_codes.h"
#include "updater/precheck/precheck.h"

namespace {

using sandbox::Appliance;

// The refusal record is the same whichever option was refused: A with -21.
constexpr char kRefused[] = "A:-21:      ";

// Each test gets a fresh Appliance, so no file or log line carries over.
class Cli : public testing::Test {
  protected:
    Appliance box;
};

TEST_F(Cli, HelpPrintsBannerAndUsageAndLogsTheStart) {
    auto r = box.Run({"-h"});
    EXPECT_EQ(r.exit_status, 0);
    std::string usage =
        "updater [-h] [[-g][-v vol][-x]] [-d vol] [-a] [-k type]\n"
        " -g: for group update\n"
        " -v: specify an avaible volume for upgrade task.\n"
        " -x: decompress hda1.tgz to VelkUpgrade.tar, default to mv hda1.tgz to "
        "VelkUpgrade.tar.gz\n"
        " -d: specify an upd@ter path and check version of system on disk.\n"
        " -a: check the recover patch is available or not.\n"
        " -k: execute pre/post hook\n"
        " -f: update factory partition.\n"
        " -b: update bios.\n";
    // The banner is the first line; everything after it must equal the usage text exactly.
    size_t banner_end = r.out.find('\n');
    ASSERT_NE(banner_end, std::string::npos);
    EXPECT_EQ(r.out.substr(banner_end + 1), usage);
    std::string banner = r.out.substr(0, banner_end);
    EXPECT_EQ(banner.find("KOS updater, built "), 0u);
    // __DATE__ is the day this test file was compiled, and the banner must carry the same date.
    EXPECT_NE(banner.find(__DATE__), std::string::npos);

    EXPECT_TRUE(box.Syslog().Has("updater: Start of the updater...")) << box.Syslog().Dump();
    // The start line is logged at LOG_ERR severity, and the update log then holds just its one
    // start line.
    EXPECT_EQ(box.Syslog().SeverityOf("updater: Start of the updater..."), LOG_ERR);
    EXPECT_EQ(box.UpdateLog(), std::vector<std::string>{"Start of the update..."});
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));
}

// The name is only for printing the case; args are the command line, and log_line is the syslog
// line the refusal must leave.
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    const char* log_line;
};

// gtest calls PrintTo to show a parameter, so failures name the case instead of dumping its
// fields.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedOptions : public Cli, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptions, EndWith255AndTheRefusalRecord) {
    // Starting from a completed record proves that the refusal overwrites it.
    box.WriteFile("/tmp/update.progress", "C:100:      ");
    auto r = box.Run(GetParam().args);
    // Every case in the table ends with UPDT_ERR_REFUSED and leaves kRefused as the progress
    // record.
    EXPECT_EQ(r.exit_status, UPDT_ERR_REFUSED);
    EXPECT_EQ(box.Progress(), kRefused);
    EXPECT_TRUE(box.Syslog().Has(GetParam().log_line)) << box.Syslog().Dump();
}

// A missing argument to -v logs the same line as an unknown option, and -k accepts only lower-case
// pre or post.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptions,
    testing::Values(RefusedCase{.name = "UnknownOption",
                                .args = {"-z"},
                                .log_line = "updater: updater: invalid option [?]"},
                    RefusedCase{.name = "MissingArgument",
                                .args = {"-v"},
                                .log_line = "updater: updater: invalid option [?]"},
                    RefusedCase{.name = "UnknownHookKind",
                                .args = {"-k", "foo"},
                                .log_line = "updater: updater: invalid option for -k [pre/post]"},
                    RefusedCase{.name = "HookKindInCapitals",
                                .args = {"-k", "PRE"},
                                .log_line = "updater: updater: invalid option for -k [pre/post]"},
                    // the refusal ends parsing: -h after it is never read
                    RefusedCase{.name = "HelpAfterARefusal",
                                .args = {"-q", "-h"},
                                .log_line = "updater: updater: invalid option [?]"}),
    CaseName());

TEST_F(Cli, FactoryAndBiosTakeTheSecondArgument) {
    box.MakeDir("/volume1/dir");
    // argv[2] is the folder for -f and -b wherever the option stands; chdir to "-f" fails with
    // ENOENT before any progress record is written.
    auto r = box.Run({"-x", "-f", "/volume1/dir"});  // argv[2] is "-f"
    EXPECT_EQ(r.exit_status, UPDT_ERR_ENTER_ARCHIVE);
    EXPECT_TRUE(box.Syslog().Has("updater: fail to chdir, errno = 2, No such file or directory"))
        << box.Syslog().Dump();
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));

    // An existing folder with -b ends with 0 because this platform skips the BIOS step.
    r = box.Run({"-b", "/volume1/dir"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(box.Syslog().Has("updater: Skip BIOS upgrade with this platform."));

    r = box.Run({"-b", "/volume1/missing"});
    EXPECT_EQ(r.exit_status, UPDT_ERR_ENTER_ARCHIVE);
    // One joined argument leaves no argv[2], which ends like a missing folder.
    r = box.Run({"-b/volume1/dir"});  // no second argument at all
    EXPECT_EQ(r.exit_status, UPDT_ERR_ENTER_ARCHIVE);
}

TEST_F(Cli, OnDiskCheckIsRefusedOnANormalSystem) {
    box.WriteFile("/tmp/update.progress", "C:70:      ");
    // This refusal ends with 255 and leaves the existing progress record untouched, unlike the
    // option refusals above.
    auto r = box.Run({"-d", "/volume1/upd@te"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(box.Syslog().Has("updater: Bad parameters: is network install: 0"));
    EXPECT_EQ(box.Progress(), "C:70:      ");
}

TEST_F(Cli, NetworkInstallRunsTheNcqScriptAndIgnoresItsFailure) {
    // The network install calls the NCQ script exactly once.
    box.SetNetworkInstall(true);
    box.InstallTool("/usr/velk/etc/rc.d/J30DisableNCQ.sh", "exit 0");
    box.Run({"-p"});
    EXPECT_EQ(box.ToolCalls("/usr/velk/etc/rc.d/J30DisableNCQ.sh").size(), 1u);
    EXPECT_TRUE(box.Syslog().Has("updater: Disable NCQ done"));
    // -p is not a mode of the network-install environment: the update runs (and
    // stops at once here, the archive has no VERSION).
    EXPECT_TRUE(box.Syslog().Has("updater: Failed to accomplish the update! (errno = 7)"));
    EXPECT_FALSE(box.Syslog().Contains("Failed to get strings!"));  // no pre-check

    // Clearing the syslog keeps the second run's lines apart; a failing script only drops the done
    // line.
    box.Syslog().Clear();
    box.InstallTool("/usr/velk/etc/rc.d/J30DisableNCQ.sh", "exit 1");
    box.Run({});
    EXPECT_FALSE(box.Syslog().Has("updater: Disable NCQ done"));
    EXPECT_TRUE(box.Syslog().Has("updater: Failed to accomplish the update! (errno = 7)"));
}

TEST_F(Cli, NormalSystemNeverRunsTheNcqScript) {
    box.InstallTool("/usr/velk/etc/rc.d/J30DisableNCQ.sh", "exit 0");
    // On a normal system -p runs the pre-check, which ends with kPreCheckReport.
    auto r = box.Run({"-p"});
    // The pre-check ran (and stopped at the archive's missing strings file).
    EXPECT_EQ(r.exit_status, kPreCheckReport);
    EXPECT_TRUE(box.Syslog().Contains("Failed to get strings! /volume1/upd@te/texts/enu/strings"))
        << box.Syslog().Dump();
    EXPECT_TRUE(box.ToolCalls("/usr/velk/etc/rc.d/J30DisableNCQ.sh").empty());
}

// A value that does not fit its field is refused as an invalid option is,
// before anything else is touched: a cut volume path would name another
// folder, a cut program path another archive.
struct LongValueCase {
    // Only the program-folder case sets program; the others run the updater from its usual path.
    const char* name;
    std::vector<std::string> args;
    const char* log_line;
    std::string program = sandbox::kUpdaterPath;
};

void PrintTo(const LongValueCase& c, std::ostream* os) {
    *os << c.name;
}

// Each 124-character level keeps a single name under the usual 255-byte limit for one name, while
// the folder as a whole passes 255 characters.
std::string LongFolder() {
    std::string folder = "/volume1";
    for (int level = 0; level < 2; ++level) folder += "/" + std::string(124, 'f');
    return folder + "/upd@te";  // 264 characters
}

class LongValues : public Cli, public testing::WithParamInterface<LongValueCase> {};

TEST_P(LongValues, AreRefusedWithTheirLimit) {
    const LongValueCase& c = GetParam();
    // Only a case with another program path needs the long folder and a symlink there to the
    // updater, so that argv[0] names that folder.
    if (c.program != sandbox::kUpdaterPath) {
        box.MakeDir(LongFolder());
        box.Symlink(sandbox::kUpdaterPath, c.program);
    }
    // The completed record must be replaced by the refusal record.
    box.WriteFile("/tmp/update.progress", "C:100:      ");
    sandbox::RunOptions options;
    options.program = c.program;
    // The updater is started by the path in c.program, so argv[0] carries that folder.
    auto r = box.Run(c.args, options);
    EXPECT_EQ(r.exit_status, UPDT_ERR_REFUSED);
    EXPECT_EQ(box.Progress(), kRefused);
    // The refusal line is logged at LOG_ERR severity.
    EXPECT_EQ(box.Syslog().SeverityOf(c.log_line), LOG_ERR) << box.Syslog().Dump();
    // Nothing past the start is done: the update log holds only the start line, and neither the
    // message file nor the lock file exists.
    EXPECT_EQ(box.UpdateLog(), std::vector<std::string>{"Start of the update..."});
    EXPECT_FALSE(box.Exists("/tmp/update.message"));
    EXPECT_FALSE(box.Exists("/run/velkupdate.lock"));
}

// "/volume1/" is 9 characters, and 31 'v's make 40, more than the 31-character limit of -v, -r, -d
// and -a.
const std::string kVolume40 = "/volume1/" + std::string(31, 'v');

// All four value options share the limit and the form of the log line; the last case checks the
// folder of argv[0] against 255 characters instead.
INSTANTIATE_TEST_SUITE_P(
    Values, LongValues,
    testing::Values(
        LongValueCase{.name = "Volume",
                      .args = {"-v", kVolume40},
                      .log_line = "updater: updater: argument of -v longer than 31 characters"},
        LongValueCase{.name = "SmallUpdate",
                      .args = {"-r", kVolume40},
                      .log_line = "updater: updater: argument of -r longer than 31 characters"},
        LongValueCase{.name = "OnDisk",
                      .args = {"-d", kVolume40},
                      .log_line = "updater: updater: argument of -d longer than 31 characters"},
        LongValueCase{.name = "RecoverRoot",
                      .args = {"-a", kVolume40},
                      .log_line = "updater: updater: argument of -a longer than 31 characters"},
        LongValueCase{.name = "ProgramFolder",
                      .args = {},
                      .log_line = "updater: updater: folder of argv[0] longer than 255 characters",
                      .program = LongFolder() + "/updater"}),
    CaseName());

}  // namespace
