// The pre-check "updater -p": what ends the run before the notices (a passive
// node, the strings file, the system's version) and the hard checks that block
// the update.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/system/precheck/precheck_fixture.h"

namespace precheck_test {
namespace {

// With the node passive the run exits 0 before any check. The earlier "no" result stays byte for
// byte, nothing from updater_util reaches the syslog and the package tool is never asked, even
// though build 7000 would be refused on an active node.
TEST_F(PreCheck, PassiveNodeReturnsAtOnceAndKeepsAnOlderResult) {
    scenario.SetHighAvailability(true, false);
    box().WriteFile("/tmp/customized_reason", "can_continue=no\nreason=earlier\n");
    scenario.SetSystemVersion({.build = 7000});  // would be refused on an active node
    auto r = scenario.Run();
    EXPECT_EQ(r.exit_status, 0) << Dump();
    EXPECT_EQ(scenario.Result(), "can_continue=no\nreason=earlier\n");
    EXPECT_FALSE(box().Syslog().Contains("updater_util")) << Dump();
    EXPECT_TRUE(scenario.PackageToolCalls().empty());
}

// Both flags true make this node active, so the full pre-check runs and replaces the stale "no"
// with a fresh "yes" and an empty reason.
TEST_F(PreCheck, ActiveNodeIsChecked) {
    scenario.SetHighAvailability(true, true);
    box().WriteFile("/tmp/customized_reason", "can_continue=no\nreason=earlier\n");
    ExpectNothingToReport();
}

// Without the texts the run fails with the report status, and an existing result is deleted, even
// a "yes", rather than left behind.
TEST_F(PreCheck, MissingStringsFileRemovesTheResultAndFails) {
    box().WriteFile("/tmp/customized_reason", "can_continue=yes\nreason=earlier\n");
    box().Remove(scenario.ArchiveDir() + "/texts");
    EXPECT_EQ(scenario.Run().exit_status, kPreCheckReport);
    EXPECT_FALSE(box().Exists("/tmp/customized_reason"));
    // The logged path ends in a bracketed error code, so only the start of the line is matched.
    EXPECT_TRUE(
        LoggedStart("updater_util: Failed to get strings! /volume1/upd@te/texts/enu/strings[0x"))
        << Dump();
}

// The two languages' texts differ only in wording, so the reason shows which folder "-l" read.
TEST_F(PreCheck, LanguageChoosesTheStringsFolder) {
    scenario.SetTexts(TextsWith({{"not_enough_version", "Zuerst %s installieren."}}), "ger");
    scenario.SetTexts(TextsWith({{"not_enough_version", "Install %s first."}}), "abcdefg");
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7000});
    auto r = scenario.Run({"-p", "-l", "ger"});
    EXPECT_EQ(r.exit_status, kPreCheckReport);
    // Build 7000 of 6.0 must first go to 6.0-7321, which fills the "%s" of the German text.
    EXPECT_EQ(scenario.Result(), PreCheckResult("no", "Zuerst KOS 6.0-7321 installieren."));
    // A language is at most 7 characters.
    r = scenario.Run({"-p", "-l", "abcdefghij"});
    // "abcdefghij" is cut to its first seven characters, "abcdefg", and that folder gives the
    // English wording.
    EXPECT_EQ(scenario.Result(), PreCheckResult("no", "Install KOS 6.0-7321 first.")) << Dump();
    // There is no "fre" folder, so the strings cannot be loaded and the run ends with the report
    // status.
    r = scenario.Run({"-p", "-l", "fre"});
    EXPECT_EQ(r.exit_status, kPreCheckReport);
    EXPECT_TRUE(
        LoggedStart("updater_util: Failed to get strings! /volume1/upd@te/texts/fre/strings["));
}

// The minimum-version rule: builds up to 7320 must go to an intermediate version first.
struct VersionCase {
    // Used only as the case name, through PrintTo and CaseName.
    const char* name;
    int major, minor, build;
    // An empty name gives the default KOS in the reason; the "DSX" row shows that the name is
    // carried into the reason.
    const char* os_name;
    const char* reason;  // "" passes
};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs one VersionCase per test on the plain PreCheck fixture.
class MinimumVersion : public PreCheck, public testing::WithParamInterface<VersionCase> {};

TEST_P(MinimumVersion, NamesTheVersionToInstallFirst) {
    const VersionCase& c = GetParam();
    scenario.SetSystemVersion(
        {.major = c.major, .minor = c.minor, .build = c.build, .os_name = c.os_name});
    // An empty reason means the build is new enough, so nothing is reported and the original
    // version is never logged.
    if (*c.reason == '\0') {
        ExpectNothingToReport();
        EXPECT_FALSE(box().Syslog().Contains("orgKOSVersion"));
        return;
    }
    ExpectBlocked(c.reason);
    // The original version is logged as major times 100 plus minor, so 6.0 gives 600 and 5.2 gives
    // 502.
    EXPECT_TRUE(Logged("updater_util: orgKOSVersion=" + std::to_string(c.major * 100 + c.minor)));
    EXPECT_TRUE(Logged("updater_util: Version not enough"));
    // A refused version ends the run before the package tool is asked anything.
    EXPECT_TRUE(scenario.PackageToolCalls().empty());
}

// Each row pairs a version with the one to install first. 6.0 builds below 7321 go to 6.0-7321,
// 5.2-5564 goes to 5.2-5565, and 5.2-5565 goes straight to 6.0-7321. 2.0, 2.1 and 4.3 step to 2.1,
// 4.3 and 5.0, with no build number.
INSTANTIATE_TEST_SUITE_P(
    Table, MinimumVersion,
    testing::Values(VersionCase{.name = "Kos6_0Build7320",
                                .major = 6,
                                .minor = 0,
                                .build = 7320,
                                .os_name = "",
                                .reason = "Please update to KOS 6.0-7321 first."},
                    VersionCase{.name = "Kos6_0Build7321",
                                .major = 6,
                                .minor = 0,
                                .build = 7321,
                                .os_name = "",
                                .reason = ""},
                    VersionCase{.name = "Dsx6_0Build7000",
                                .major = 6,
                                .minor = 0,
                                .build = 7000,
                                .os_name = "DSX",
                                .reason = "Please update to DSX 6.0-7321 first."},
                    VersionCase{.name = "Kos5_2Build5564",
                                .major = 5,
                                .minor = 2,
                                .build = 5564,
                                .os_name = "",
                                .reason = "Please update to KOS 5.2-5565 first."},
                    VersionCase{.name = "Kos5_2Build5565",
                                .major = 5,
                                .minor = 2,
                                .build = 5565,
                                .os_name = "",
                                .reason = "Please update to KOS 6.0-7321 first."},
                    VersionCase{.name = "Kos2_0Build3000",
                                .major = 2,
                                .minor = 0,
                                .build = 3000,
                                .os_name = "",
                                .reason = "Please update to KOS 2.1 first."},
                    VersionCase{.name = "Kos2_1Build3000",
                                .major = 2,
                                .minor = 1,
                                .build = 3000,
                                .os_name = "",
                                .reason = "Please update to KOS 4.3 first."},
                    VersionCase{.name = "Kos4_3Build4000",
                                .major = 4,
                                .minor = 3,
                                .build = 4000,
                                .os_name = "",
                                .reason = "Please update to KOS 5.0 first."}),
    CaseName());

// Without its text the version rule has nothing to tell: it leaves "no" with an
// empty reason and the run goes on (here to an archive it cannot read).
TEST_F(PreCheck, MissingVersionTextLetsTheRunGoOn) {
    // 6.0-7320 is one build short of the minimum, so the version rule applies.
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7320});
    scenario.SetTexts(TextsWithout("not_enough_version"));
    // With the archive's VERSION gone the soft check cannot read the patch info, so the run ends
    // on the rule's empty "no".
    box().Remove(scenario.ArchiveDir() + "/VERSION");
    ExpectVerdict(kPreCheckReport, PreCheckResult("no", ""));
    // The missing key is logged with an error code, so only the start is compared.
    EXPECT_TRUE(LoggedStart("updater_util: Failed to find key [0x2000 file_get_key_value:"))
        << Dump();
    // Without its text the rule does not log its refusal either.
    EXPECT_FALSE(Logged("updater_util: Version not enough"));
    EXPECT_TRUE(Logged("updater_util: Failed to get patch info, errorNum = 7"));
    EXPECT_TRUE(Logged("updater_util: soft check failed"));

    // With a readable archive the soft check has the last word.
    scenario.SetArchiveVersion({});
    // Once the soft check succeeds, the textless "no" gives way to a plain "yes" and exit status
    // 0.
    ExpectNothingToReport();
}

// A system VERSION holding only the major version cannot be parsed. The run fails with the report
// status and writes no result file.
TEST_F(PreCheck, UnreadableSystemVersionFailsWithoutAResult) {
    box().WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
    EXPECT_EQ(scenario.Run().exit_status, kPreCheckReport);
    EXPECT_FALSE(box().Exists("/tmp/customized_reason"));
    EXPECT_TRUE(Logged("updater_util: Failed to get system info, errorNum = 6")) << Dump();
    EXPECT_TRUE(Logged("updater_util: Failed to parse version to update"));
}

// Archive texts are never printf formats: only the first "%s" is replaced.

class HostileVersionText : public PreCheck, public testing::WithParamInterface<HostileCase> {};

// Each hostile text replaces the version text. Only the first "%s" takes the version, and every
// other conversion is copied as it stands.
TEST_P(HostileVersionText, IsCopiedLiterally) {
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7320});
    scenario.SetTexts(TextsWith({{"not_enough_version", GetParam().text}}));
    ExpectBlocked(GetParam().reason);
}

// "%n%s%s%s %99999d %x %p" becomes "%nKOS 6.0-7321%s%s %99999d %x %p". A text without "%s" is
// unchanged, and "%%" stays as two percent signs.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileVersionText,
    testing::Values(
        HostileCase{.name = "ConversionsAroundThePlaceholder",
                    .text = "%n%s%s%s %99999d %x %p",
                    .reason = "%nKOS 6.0-7321%s%s %99999d %x %p"},
        HostileCase{.name = "WritingConversionsAfterThePlaceholder",
                    .text = "%s%n%n%n%n",
                    .reason = "KOS 6.0-7321%n%n%n%n"},
        HostileCase{.name = "NoPlaceholder", .text = "No %d here", .reason = "No %d here"},
        HostileCase{.name = "DoublePercent", .text = "100%% %s", .reason = "100%% KOS 6.0-7321"}),
    CaseName());

// iSCSI LUNs on an internal or expansion-unit volume with at most 100 MiB free.
class IscsiLun : public PreCheck {
  protected:
    // The first LUN file looked at on each volume.
    static constexpr char kLunFile[] = "/@iSCSITrg/iscsi_lun.conf";
    // Read only when the first file lists no section.
    static constexpr char kOtherLunFile[] = "/@iSCSI/LUN/iscsi_lun.conf";
    // A bracketed header makes a section; a size line alone does not, as kNoSection shows.
    static constexpr char kOneSection[] = "[iqn.2000-01.com.example:lun-1]\nsize=1024\n";
    static constexpr char kNoSection[] = "# no LUN yet\nsize=1024\n";

    // The reason joins the nearly-full text with the volume's mount in brackets, for example "The
    // volume is nearly full.<br>[/volume2]".
    std::string Blocked(const std::string& mount) {
        return "The volume is nearly full.<br>[" + mount + "]";
    }
    // Also expects both log lines; the first names the mount as the root path.
    void ExpectLunBlocks(const std::string& mount) {
        ExpectBlocked(Blocked(mount));
        EXPECT_TRUE(
            Logged("updater_util: Out of free space for iSCSI LUN updater. root path: " + mount))
            << Dump();
        EXPECT_TRUE(Logged(
            "updater_util: Failed to pass free volume space hard check for iSCSI LUN updater."));
    }
};

// Fills the file system at the host folder until exactly available bytes are
// left to unprivileged users; false when it cannot be done.
bool FillTo(const std::string& folder, unsigned long long available) {
    // There is no O_TRUNC, so the filler file is reused: a second call starts from the size the
    // first call left and can grow or shrink it.
    int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    // end tracks the filler's size, so growth is appended after it and shrinking is punched from
    // its tail.
    off_t end = st.st_size;
    bool exact = false;
    // A step need not move the free space by exactly its own size, so the space is measured again
    // after each step, for up to 20 rounds.
    for (int round = 0; round < 20 && !exact; ++round) {
        struct statvfs fs;
        // fsync settles the allocation before statvfs reads the counts.
        if (fsync(fd) != 0 || statvfs(folder.c_str(), &fs) != 0) break;
        // For example, 30000 available blocks of 4096 bytes give 122880000 bytes.
        unsigned long long now = static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail;
        if (now > available) {
            // Too much is free, so the excess is allocated at the filler's end. With 122880000
            // free and 104857600 wanted, the file grows by 18022400 bytes.
            off_t grow = static_cast<off_t>(now - available);
            if (fallocate(fd, 0, end, grow) != 0) break;
            end += grow;
        } else if (now < available) {
            // Too little is free, so the shortfall is punched out of the filler's tail and the
            // file is cut to match. More than the filler holds cannot be given back, which ends
            // the attempt.
            off_t shrink = static_cast<off_t>(available - now);
            if (shrink > end || fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                          end - shrink, shrink) != 0)
                break;
            end -= shrink;
            if (ftruncate(fd, end) != 0) break;
        } else {
            // Equal counts end the loop with success.
            exact = true;
        }
    }
    ::close(fd);
    // False when a call failed or 20 rounds did not reach the exact figure.
    return exact;
}

// 104857600 bytes is 100 MiB, the largest free space that still blocks; one block more passes.
TEST_F(IscsiLun, FreeSpaceBoundaryOnAOneSectionLunFile) {
    scenario.AddVolume({"/dev/vol2", "/volume2", 160});
    box().WriteFile(std::string("/volume2") + kLunFile, kOneSection);
    const std::string host = box().HostPath("/volume2");
    // fs is read first only for the block size used by the second fill.
    struct statvfs fs;
    ASSERT_EQ(statvfs(host.c_str(), &fs), 0);
    // The first fill lands exactly on the 100 MiB limit, which still counts as nearly full.
    ASSERT_TRUE(FillTo(host, 104857600ULL));
    ExpectLunBlocks("/volume2");
    // One block more and the volume is left alone.
    ASSERT_TRUE(FillTo(host, 104857600ULL + fs.f_bsize));
    ExpectNothingToReport();
}

// The first file has only a size line and no section, and with no second file the volume gives
// nothing to report.
TEST_F(IscsiLun, SecondPathIsTestedWhenTheFirstHasNoSections) {
    box().WriteFile(std::string("/volume1") + kLunFile, kNoSection);
    ExpectNothingToReport();
    // The second path is now read, and its one section blocks the update on /volume1.
    box().WriteFile(std::string("/volume1") + kOtherLunFile, kOneSection);
    ExpectLunBlocks("/volume1");
    // A header line too long to read ends the section listing without a section.
    box().WriteFile(std::string("/volume1") + kOtherLunFile, "[" + std::string(1100, 'l') + "]\n");
    // A header of 1100 characters is too long to be read, so no section is found and nothing is
    // reported.
    ExpectNothingToReport();
}

// Volumes in volume-number order, expansion-unit volumes included, USB ones not.
TEST_F(IscsiLun, VolumesInNumberOrder) {
    // Volumes are added out of number order: volume3 is on an expansion unit and volume4 is USB.
    scenario.AddVolume({"/dev/vol3", "/volume3", 16, "loc-eunit"});
    scenario.AddVolume({"/dev/vol2", "/volume2", 16});
    // USB volumes are skipped, so the LUN file written on volume4 below reports nothing.
    scenario.AddVolume({"/dev/usb1", "/volume4", 16, "loc-usb"});
    // This row names a volume that is not mounted; the check passes it by, and nothing is
    // reported.
    scenario.AddTableRow("/dev/md9 /volume5 normal none loc-internal cnr-internal");  // not there
    box().WriteFile(std::string("/volume4") + kLunFile, kOneSection);
    ExpectNothingToReport();
    box().WriteFile(std::string("/volume3") + kLunFile, kOneSection);
    // Both volume2 and volume3 now qualify. volume2 is named although it was added after volume3,
    // so the order follows the volume number.
    box().WriteFile(std::string("/volume2") + kOtherLunFile, kOneSection);
    ExpectLunBlocks("/volume2");
    // With volume2's LUN folder gone, the next volume in number order, the expansion-unit one,
    // blocks.
    box().Remove("/volume2/@iSCSI");
    ExpectLunBlocks("/volume3");
}

// The cluster checks run only while the cluster runs (this node active).
class Cluster : public PreCheck {
  protected:
    // Both flags true put this node in a running cluster as the active side, so every test of this
    // fixture goes through the cluster checks.
    void SetUp() override { scenario.SetHighAvailability(true, true); }
    // The service file's auto_start value decides whether the LDAP server counts as enabled.
    void SetLdapServer(const char* auto_start) {
        box().WriteFile("/usr/velk/etc/velkservice.d/ldap-server.cfg",
                        std::string(R"({"auto_start":")") + auto_start +
                            R"(","init_job_map":{"upstart":["ldap-server"]}})");
    }
};

// At build 15016, an LDAP server set to start blocks the update before the package tool is asked.
TEST_F(Cluster, LdapServerBuildBoundary) {
    SetLdapServer("yes");
    scenario.SetSystemVersion({.build = 15016});
    ExpectBlocked("Stop the LDAP server before updating the cluster.<br>");
    EXPECT_TRUE(Logged("updater_util: Failed to check ldap server enable state.")) << Dump();
    EXPECT_TRUE(scenario.PackageToolCalls().empty());

    // From build 15017 on, the LDAP rule no longer applies.
    scenario.SetSystemVersion({.build = 15017});
    ExpectNothingToReport();
    scenario.SetSystemVersion({.build = 15016});
    // At build 15016, an auto_start of "no" passes.
    SetLdapServer("no");
    ExpectNothingToReport();
}

// Without the cluster, neither the LDAP server nor an installed ContainerHub is looked at, and the
// package tool is not called.
TEST_F(PreCheck, LdapServerDoesNotMatterWithoutTheCluster) {
    box().WriteFile("/usr/velk/etc/velkservice.d/ldap-server.cfg",
                    R"({"auto_start":"yes","init_job_map":{"upstart":["ldap-server"]}})");
    scenario.SetSystemVersion({.build = 15016});
    scenario.SetInstalledPackages({"ContainerHub"});
    ExpectNothingToReport();
    EXPECT_TRUE(scenario.PackageToolCalls().empty());
}

// With nothing installed, every package of the table is asked for its version, one call each, in
// this fixed order.
TEST_F(Cluster, InstalledPackagesAreListedInTableOrder) {
    ExpectNothingToReport();
    const std::vector<std::string> asked = {"version ContainerHub", "version VirtualDock",
                                            "version MailRelay", "version PhotoShelf"};
    EXPECT_EQ(scenario.PackageToolCalls(), asked);

    // The reason lists the installed packages in table order, joined by ", ", whatever order they
    // were installed in.
    scenario.SetInstalledPackages({"PhotoShelf", "ContainerHub"});
    ExpectBlocked("Uninstall ContainerHub, PhotoShelf before updating the cluster.");
    EXPECT_TRUE(Logged("updater_util: Failed to check if any conflict pkg exists.")) << Dump();
}

class HostilePackageText : public Cluster, public testing::WithParamInterface<HostileCase> {};

// The package list fills only the first "%s" of the text, as the version rule does.
TEST_P(HostilePackageText, IsCopiedLiterally) {
    scenario.SetInstalledPackages({"MailRelay"});
    scenario.SetTexts(TextsWith({{"not_supported_pkg_for_vha", GetParam().text}}));
    ExpectBlocked(GetParam().reason);
}

// An empty text leaves an empty reason, though the update is still blocked.
INSTANTIATE_TEST_SUITE_P(Table, HostilePackageText,
                         testing::Values(HostileCase{.name = "ConversionsAfterThePlaceholder",
                                                     .text = "%s%s%s%n %99999d",
                                                     .reason = "MailRelay%s%s%n %99999d"},
                                         HostileCase{.name = "NoPlaceholder",
                                                     .text = "Remove the cluster packages.",
                                                     .reason = "Remove the cluster packages."},
                                         HostileCase{.name = "Empty", .text = "", .reason = ""}),
                         CaseName());

// System disaster recovery blocks the update unless its check is skipped.
TEST_F(PreCheck, DisasterRecoveryAndItsSkipMarker) {
    // Upper-case "YES" counts as running. The run blocks and leaves the running marker in /tmp.
    box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"YES\"\n");
    ExpectBlocked("Disaster recovery blocks this update.<br>");
    EXPECT_TRUE(Logged("updater_util: Failed to upgrade due to some reason in Q7DR.")) << Dump();
    EXPECT_TRUE(box().Exists("/tmp/.systemdr.running"));

    // An empty skip marker file is enough to pass.
    box().WriteFile("/tmp/.skip_dr_upgrade_check", "");
    ExpectNothingToReport();
}

// A setting of "no" makes the run leave the not-running marker.
TEST_F(PreCheck, DisasterRecoveryMarkersDecide) {
    box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"no\"\n");
    ExpectNothingToReport();
    EXPECT_TRUE(box().Exists("/tmp/.systemdr.not.running"));
    box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"yes\"\n");
    ExpectNothingToReport();  // the marker holds until the next boot

    box().WriteFile("/tmp/.systemdr.running", "");  // and the running marker wins
    ExpectBlocked("Disaster recovery blocks this update.<br>");
}

// A reason longer than its 512-byte field is cut between characters, and never
// inside the line break the pre-check adds; a reason that fits is whole.
struct LongReasonCase {
    // Used only as the case name.
    const char* name;
    void (*block)(PreCheckScenario&);  // makes the check that reads key block the update
    // The texts key whose value becomes the reason's text.
    const char* key;
    // The value given to key.
    std::string text;
    // The reason expected in the result file after cutting.
    std::string reason;
};

void PrintTo(const LongReasonCase& c, std::ostream* os) {
    *os << c.name;
}

// Makes the disaster-recovery check block; its reason ends in "<br>".
void DisasterRecoveryRuns(PreCheckScenario& scenario) {
    scenario.box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"yes\"\n");
}
// Makes the cluster package check block, with "MailRelay" as the list that fills "%s".
void ClusterPackageInstalled(PreCheckScenario& scenario) {
    scenario.SetHighAvailability(true, true);
    scenario.SetInstalledPackages({"MailRelay"});
}
// Writes a one-section LUN file on the default /volume1, whose free space is low enough for the
// LUN check to block, as the cases expect.
void LunOnANearlyFullVolume(PreCheckScenario& scenario) {
    scenario.box().WriteFile("/volume1/@iSCSITrg/iscsi_lun.conf",
                             "[iqn.2000-01.com.example:lun-1]\nsize=1024\n");
}

// Runs one LongReasonCase per test.
class LongReason : public PreCheck, public testing::WithParamInterface<LongReasonCase> {};

TEST_P(LongReason, IsCutBetweenCharactersAndBeforeTheBreak) {
    const LongReasonCase& c = GetParam();
    // The case's function sets up the blocking condition before the text replaces the default.
    c.block(scenario);
    scenario.SetTexts(TextsWith({{c.key, c.text}}));
    ExpectBlocked(c.reason);
}

// At most 511 bytes of text are kept. 507 "a" plus "<br>" make 511 and fit. 508 plus "<br>" make
// 512, so the whole break is dropped. 505 plus "<br>[/" reach 511 and cut the path. "MailRelay" (9
// bytes) plus 502 make 511. With 501, 500 or 499 "a", a 2-, 3- or 4-byte sequence would reach 512,
// so it is dropped whole.
INSTANTIATE_TEST_SUITE_P(
    Table, LongReason,
    testing::Values(LongReasonCase{.name = "break fits exactly",
                                   .block = DisasterRecoveryRuns,
                                   .key = "block_new_kos_dr_desc",
                                   .text = std::string(507, 'a'),
                                   .reason = std::string(507, 'a') + "<br>"},
                    LongReasonCase{.name = "break straddles the end",
                                   .block = DisasterRecoveryRuns,
                                   .key = "block_new_kos_dr_desc",
                                   .text = std::string(508, 'a'),
                                   .reason = std::string(508, 'a')},
                    LongReasonCase{.name = "LUN: break straddles the end",
                                   .block = LunOnANearlyFullVolume,
                                   .key = "full_volume_desc",
                                   .text = std::string(508, 'a'),
                                   .reason = std::string(508, 'a')},
                    LongReasonCase{.name = "LUN: the path cut",
                                   .block = LunOnANearlyFullVolume,
                                   .key = "full_volume_desc",
                                   .text = std::string(505, 'a'),
                                   .reason = std::string(505, 'a') + "<br>[/"},
                    LongReasonCase{.name = "package list fits exactly",
                                   .block = ClusterPackageInstalled,
                                   .key = "not_supported_pkg_for_vha",
                                   .text = "%s" + std::string(502, 'a'),
                                   .reason = "MailRelay" + std::string(502, 'a')},
                    LongReasonCase{.name = "2-byte character straddles the end",
                                   .block = ClusterPackageInstalled,
                                   .key = "not_supported_pkg_for_vha",
                                   .text = "%s" + std::string(501, 'a') + "\xC3\xA9 tail",
                                   .reason = "MailRelay" + std::string(501, 'a')},
                    LongReasonCase{.name = "3-byte character straddles the end",
                                   .block = ClusterPackageInstalled,
                                   .key = "not_supported_pkg_for_vha",
                                   .text = "%s" + std::string(500, 'a') + "\xE2\x82\xAC tail",
                                   .reason = "MailRelay" + std::string(500, 'a')},
                    LongReasonCase{.name = "4-byte character straddles the end",
                                   .block = ClusterPackageInstalled,
                                   .key = "not_supported_pkg_for_vha",
                                   .text = "%s" + std::string(499, 'a') + "\xF0\x9F\x98\x80 tail",
                                   .reason = "MailRelay" + std::string(499, 'a')}),
    CaseName());

}  // namespace
}  // namespace precheck_test
