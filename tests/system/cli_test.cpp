// The command line: help, refused options, the -f/-b quirks and the choice of
// mode, run as the appliance runs the program.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "tests/sandbox/appliance.h"

namespace {

using sandbox::Appliance;

// The progress record that every refused option leaves: A with -21, even though the exit status is
// 255.
constexpr char kRefused[] = "A:-21:      ";

// Each test gets its own Appliance, so files and logs do not carry over between tests.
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
    // The first line is the banner, and everything after it must equal the usage text exactly,
    // spelling included.
    size_t banner_end = r.out.find('\n');
    ASSERT_NE(banner_end, std::string::npos);
    EXPECT_EQ(r.out.substr(banner_end + 1), usage);
    std::string banner = r.out.substr(0, banner_end);
    EXPECT_EQ(banner.find("KOS updater, built "), 0u);
    // __DATE__ is the compile date of this test file, so the banner's build date must match the
    // day this test was compiled.
    EXPECT_NE(banner.find(__DATE__), std::string::npos);

    EXPECT_TRUE(box.Syslog().Has("updater: Start of the updater...")) << box.Syslog().Dump();
    // The start line is logged at LOG_ERR severity, and the update log holds only its own start
    // line.
    EXPECT_EQ(box.Syslog().SeverityOf("updater: Start of the updater..."), LOG_ERR);
    EXPECT_EQ(box.UpdateLog(), std::vector<std::string>{"Start of the update..."});
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));
}

struct RefusedCase {
    std::vector<std::string> args;
    const char* log_line;
};

class RefusedOptions : public Cli, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedOptions, EndWith255AndTheRefusalRecord) {
    // A completed record is written first to show that the refusal overwrites it.
    box.WriteFile("/tmp/update.progress", "C:100:      ");
    auto r = box.Run(GetParam().args);
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(box.Progress(), kRefused);
    EXPECT_TRUE(box.Syslog().Has(GetParam().log_line)) << box.Syslog().Dump();
}

// -v without its argument logs the same line as an unknown option, and -k accepts only pre or post
// in lower case.
INSTANTIATE_TEST_SUITE_P(
    Options, RefusedOptions,
    testing::Values(RefusedCase{{"-z"}, "updater: updater: invalid option [?]"},
                    RefusedCase{{"-v"}, "updater: updater: invalid option [?]"},
                    RefusedCase{{"-k", "foo"}, "updater: updater: invalid option for -k [pre/post]"},
                    RefusedCase{{"-k", "PRE"}, "updater: updater: invalid option for -k [pre/post]"},
                    // the refusal ends parsing: -h after it is never read
                    RefusedCase{{"-q", "-h"}, "updater: updater: invalid option [?]"}));

TEST_F(Cli, FactoryAndBiosTakeTheSecondArgument) {
    box.MakeDir("/volume1/dir");
    // The -f and -b modes take argv[2] as their folder wherever the option stands: here that is
    // "-f", chdir fails with ENOENT, and the run ends with 3 and no progress record.
    auto r = box.Run({"-x", "-f", "/volume1/dir"});  // argv[2] is "-f"
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_TRUE(box.Syslog().Has("updater: fail to chdir, errno = 2, No such file or directory"))
        << box.Syslog().Dump();
    EXPECT_FALSE(box.Exists("/tmp/update.progress"));

    r = box.Run({"-b", "/volume1/dir"});
    // -b with a folder that exists ends with 0, because this platform skips the BIOS step.
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_TRUE(box.Syslog().Has("updater: Skip BIOS upgrade with this platform."));

    r = box.Run({"-b", "/volume1/missing"});
    EXPECT_EQ(r.exit_status, 3);
    // "-b/volume1/dir" is a single argument, so argv[2] is absent and the run ends with 3, as it
    // does for a missing folder.
    r = box.Run({"-b/volume1/dir"});  // no second argument at all
    EXPECT_EQ(r.exit_status, 3);
}

TEST_F(Cli, OnDiskCheckIsRefusedOnANormalSystem) {
    // Unlike an option refusal, the -d refusal leaves the existing progress record as it was.
    box.WriteFile("/tmp/update.progress", "C:70:      ");
    auto r = box.Run({"-d", "/volume1/upd@te"});
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_TRUE(box.Syslog().Has("updater: Bad parameters: is network install: 0"));
    EXPECT_EQ(box.Progress(), "C:70:      ");
}

TEST_F(Cli, NetworkInstallRunsTheNcqScriptAndIgnoresItsFailure) {
    // In the network install the NCQ script is called exactly once.
    box.SetNetworkInstall(true);
    box.InstallTool("/usr/velk/etc/rc.d/J30DisableNCQ.sh", "exit 0");
    box.Run({"-p"});
    EXPECT_EQ(box.ToolCalls("/usr/velk/etc/rc.d/J30DisableNCQ.sh").size(), 1u);
    EXPECT_TRUE(box.Syslog().Has("updater: Disable NCQ done"));
    // -p is not a mode of the network-install environment: the update runs (and
    // stops at once here, the archive has no VERSION).
    EXPECT_TRUE(box.Syslog().Has("updater: Failed to accomplish the update! (errno = 7)"));
    EXPECT_FALSE(box.Syslog().Contains("Failed to get strings!"));  // no pre-check

    // The syslog is cleared so that the lines below come from the second run only; a failing
    // script drops the done line, but the update still goes on.
    box.Syslog().Clear();
    box.InstallTool("/usr/velk/etc/rc.d/J30DisableNCQ.sh", "exit 1");
    box.Run({});
    EXPECT_FALSE(box.Syslog().Has("updater: Disable NCQ done"));
    EXPECT_TRUE(box.Syslog().Has("updater: Failed to accomplish the update! (errno = 7)"));
}

TEST_F(Cli, NormalSystemNeverRunsTheNcqScript) {
    // Outside the network install the script is never called, whatever the mode.
    box.InstallTool("/usr/velk/etc/rc.d/J30DisableNCQ.sh", "exit 0");
    box.Run({"-p"});
    EXPECT_TRUE(box.ToolCalls("/usr/velk/etc/rc.d/J30DisableNCQ.sh").empty());
}

}  // namespace
