// The pre-check "updater -p": its hard checks, its notices, the result file
// its caller reads, and what it makes of bad input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <syslog.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/sandbox/precheck_scenario.h"

namespace {

using sandbox::PreCheckResult;
using sandbox::PreCheckScenario;
using sandbox::Texts;
using sandbox::VolumeSpec;

// Exit status the tests expect whenever the pre-check blocks, gives a notice or cannot finish; a
// clean pass exits 0 instead.
constexpr int kReport = 62;
// Opening tag of one HTML list item in a notice; Item("X") gives this tag, then X, then "</li>".
constexpr char kItem[] = "<li style=\"list-style-position: inside;\">";

std::string Item(const std::string& name) { return kItem + name + "</li>"; }

// The default texts with some replaced.
Texts TextsWith(const Texts& changes) {
    // Starts from the full default set, so every key the run looks up is present unless a test
    // removes it.
    Texts texts = sandbox::DefaultPreCheckTexts();
    // Each change overwrites the value of every entry with that key; a key absent from the
    // defaults is ignored, not added.
    for (const auto& [key, value] : changes) {
        for (auto& text : texts) {
            if (text.first == key) text.second = value;
        }
    }
    return texts;
}

Texts TextsWithout(const std::string& key) {
    // Copies the defaults but drops every entry with the key, so the run finds no such text at all
    // rather than an empty one.
    Texts texts;
    for (const auto& text : sandbox::DefaultPreCheckTexts()) {
        if (text.first != key) texts.push_back(text);
    }
    return texts;
}

class PreCheck : public testing::Test {
protected:
    bool Logged(const std::string& line) { return box().Syslog().Has(line); }
    // A line that starts so (lines ending in an error triple carry a line number).
    bool LoggedStart(const std::string& start) {
        for (const auto& line : box().Syslog().Lines()) {
            // rfind from position 0 only tests for a prefix, and it is matched against the
            // normalised form of each line.
            if (line.normal.rfind(start, 0) == 0) return true;
        }
        return false;
    }
    // Attached to failing expectations so the run's syslog shows in the test output.
    std::string Dump() { return box().Syslog().Dump(); }
    sandbox::Appliance& box() { return scenario.box(); }

    // Runs the pre-check and expects its exit status and result file.
    void ExpectVerdict(int status, const std::string& result) {
        // Each call runs the pre-check afresh against the box as it is now, so a test can change
        // the box and call again.
        auto r = scenario.Run();
        EXPECT_EQ(r.exit_status, status) << Dump();
        EXPECT_EQ(scenario.Result(), result) << Dump();
    }
    // Blocked runs and runs with notices share an exit status; only the can_continue field of the
    // result tells them apart.
    void ExpectBlocked(const std::string& reason) { ExpectVerdict(kReport, PreCheckResult("no", reason)); }
    void ExpectNotices(const std::string& reason) { ExpectVerdict(kReport, PreCheckResult("yes", reason)); }
    void ExpectNothingToReport() { ExpectVerdict(0, PreCheckResult("yes", "")); }

    PreCheckScenario scenario;
};

TEST_F(PreCheck, NothingToReport) {
    ExpectNothingToReport();
    EXPECT_FALSE(Logged("updater_util: Inform user or block update flow"));
    // The full-volume check logs its outcome even when it finds room, and does so at error
    // severity.
    EXPECT_TRUE(Logged("updater_util: CheckPackageSizeFullVolume, err=0")) << Dump();
    EXPECT_EQ(box().Syslog().SeverityOf("updater_util: CheckPackageSizeFullVolume, err=0"), LOG_ERR);
    EXPECT_TRUE(scenario.PackageToolCalls().empty());  // no cluster, no package question
}

TEST_F(PreCheck, PassiveNodeReturnsAtOnceAndKeepsAnOlderResult) {
    // The cluster is present but this node is not the active one, as the test name says.
    scenario.SetHighAvailability(true, false);
    box().WriteFile("/tmp/customized_reason", "can_continue=no\nreason=earlier\n");
    scenario.SetSystemVersion({.build = 7000});  // would be refused on an active node
    auto r = scenario.Run();
    EXPECT_EQ(r.exit_status, 0) << Dump();
    // The planted file is compared byte for byte, so the passive run neither rewrites nor removes
    // it.
    EXPECT_EQ(scenario.Result(), "can_continue=no\nreason=earlier\n");
    EXPECT_FALSE(box().Syslog().Contains("updater_util")) << Dump();
    EXPECT_TRUE(scenario.PackageToolCalls().empty());
}

TEST_F(PreCheck, ActiveNodeIsChecked) {
    scenario.SetHighAvailability(true, true);
    // On the active node the stale "no" is replaced by a fresh pass.
    box().WriteFile("/tmp/customized_reason", "can_continue=no\nreason=earlier\n");
    ExpectNothingToReport();
}

TEST_F(PreCheck, MissingStringsFileRemovesTheResultAndFails) {
    // A stale "yes" is planted to show that the failure removes it instead of leaving it for the
    // caller.
    box().WriteFile("/tmp/customized_reason", "can_continue=yes\nreason=earlier\n");
    box().Remove(scenario.ArchiveDir() + "/texts");
    EXPECT_EQ(scenario.Run().exit_status, kReport);
    EXPECT_FALSE(box().Exists("/tmp/customized_reason"));
    EXPECT_TRUE(LoggedStart("updater_util: Failed to get strings! /volume1/upd@te/texts/enu/strings[0x"))
        << Dump();
}

TEST_F(PreCheck, LanguageChoosesTheStringsFolder) {
    // Two strings folders with different wording, so the result shows which one was read.
    scenario.SetTexts(TextsWith({{"not_enough_version", "Zuerst %s installieren."}}), "ger");
    scenario.SetTexts(TextsWith({{"not_enough_version", "Install %s first."}}), "abcdefg");
    // Build 7000 on 6.0 is below the minimum, so the version text becomes the reason.
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7000});
    auto r = scenario.Run({"-p", "-l", "ger"});
    EXPECT_EQ(r.exit_status, kReport);
    EXPECT_EQ(scenario.Result(), PreCheckResult("no", "Zuerst KOS 6.0-7321 installieren."));
    // A language is at most 7 characters.
    r = scenario.Run({"-p", "-l", "abcdefghij"});
    // "abcdefghij" is cut to its first seven characters, "abcdefg", whose folder exists, so that
    // folder's wording appears.
    EXPECT_EQ(scenario.Result(), PreCheckResult("no", "Install KOS 6.0-7321 first.")) << Dump();
    // No strings folder exists for "fre", so the run fails as it does when the strings file is
    // missing.
    r = scenario.Run({"-p", "-l", "fre"});
    EXPECT_EQ(r.exit_status, kReport);
    EXPECT_TRUE(LoggedStart("updater_util: Failed to get strings! /volume1/upd@te/texts/fre/strings["));
}

// The minimum-version rule: builds up to 7320 must go to an intermediate version first.
struct VersionCase {
    // Parts of the installed version; an empty os_name leaves the scenario's default system name
    // in the reason.
    int major, minor, build;
    const char* os_name;
    const char* reason;  // "" passes
};

class MinimumVersion : public PreCheck, public testing::WithParamInterface<VersionCase> {};

TEST_P(MinimumVersion, NamesTheVersionToInstallFirst) {
    const VersionCase& c = GetParam();
    scenario.SetSystemVersion({.major = c.major, .minor = c.minor, .build = c.build, .os_name = c.os_name});
    // An empty reason marks a version that must pass, and the version rule must then log nothing.
    if (*c.reason == '\0') {
        ExpectNothingToReport();
        EXPECT_FALSE(box().Syslog().Contains("orgKOSVersion"));
        return;
    }
    ExpectBlocked(c.reason);
    // The logged version packs major and minor as major*100+minor: 600 for 6.0, 502 for 5.2.
    EXPECT_TRUE(Logged("updater_util: orgKOSVersion=" + std::to_string(c.major * 100 + c.minor)));
    EXPECT_TRUE(Logged("updater_util: Version not enough"));
    // A refused version ends the run before any package query.
    EXPECT_TRUE(scenario.PackageToolCalls().empty());
}

// Worked cases: 6.0-7320 is refused and 6.0-7321 passes; 5.2-5564 must go to 5.2-5565 first, and
// 5.2-5565 then to 6.0-7321; 2.0 goes to 2.1, 2.1 to 4.3 and 4.3 to 5.0, with no build named.
INSTANTIATE_TEST_SUITE_P(
    Table, MinimumVersion,
    testing::Values(VersionCase{6, 0, 7320, "", "Please update to KOS 6.0-7321 first."},
                    VersionCase{6, 0, 7321, "", ""},
                    VersionCase{6, 0, 7000, "DSX", "Please update to DSX 6.0-7321 first."},
                    VersionCase{5, 2, 5564, "", "Please update to KOS 5.2-5565 first."},
                    VersionCase{5, 2, 5565, "", "Please update to KOS 6.0-7321 first."},
                    VersionCase{2, 0, 3000, "", "Please update to KOS 2.1 first."},
                    VersionCase{2, 1, 3000, "", "Please update to KOS 4.3 first."},
                    VersionCase{4, 3, 4000, "", "Please update to KOS 5.0 first."}));

// Without its text the version rule has nothing to tell: it leaves "no" with an
// empty reason and the run goes on (here to an archive it cannot read).
TEST_F(PreCheck, MissingVersionTextLetsTheRunGoOn) {
    // Build 7320 would be refused, but with its text removed the rule leaves only the empty "no".
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7320});
    scenario.SetTexts(TextsWithout("not_enough_version"));
    // Without the archive's VERSION the soft check fails too, so the empty "no" is what the result
    // keeps.
    box().Remove(scenario.ArchiveDir() + "/VERSION");
    ExpectVerdict(kReport, PreCheckResult("no", ""));
    EXPECT_TRUE(LoggedStart("updater_util: Failed to find key [0x2000 file_get_key_value:")) << Dump();
    EXPECT_FALSE(Logged("updater_util: Version not enough"));
    EXPECT_TRUE(Logged("updater_util: Failed to get patch info, errorNum = 7"));
    EXPECT_TRUE(Logged("updater_util: soft check failed"));

    // With a readable archive the soft check has the last word.
    scenario.SetArchiveVersion({});
    ExpectNothingToReport();
}

TEST_F(PreCheck, UnreadableSystemVersionFailsWithoutAResult) {
    // A system VERSION holding only a major version cannot be parsed.
    box().WriteFile("/etc.defaults/VERSION", "majorversion=\"7\"\n");
    EXPECT_EQ(scenario.Run().exit_status, kReport);
    // No result file is left, so the caller cannot take the failure for a verdict.
    EXPECT_FALSE(box().Exists("/tmp/customized_reason"));
    EXPECT_TRUE(Logged("updater_util: Failed to get system info, errorNum = 6")) << Dump();
    EXPECT_TRUE(Logged("updater_util: Failed to parse version to update"));
}

TEST_F(PreCheck, UnreadableArchiveVersionFailsWithoutAResult) {
    // An empty archive VERSION makes the soft check fail before any result is written.
    scenario.box().WriteFile(scenario.ArchiveDir() + "/VERSION", "");
    EXPECT_EQ(scenario.Run().exit_status, kReport);
    EXPECT_FALSE(box().Exists("/tmp/customized_reason"));
    EXPECT_TRUE(Logged("updater_util: Failed to get patch info, errorNum = 7")) << Dump();
    EXPECT_TRUE(Logged("updater_util: soft check failed"));
}

// Archive texts are never printf formats: only the first "%s" is replaced.
struct HostileCase {
    const char* text;
    const char* reason;
};

class HostileVersionText : public PreCheck, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileVersionText, IsCopiedLiterally) {
    // Build 7320 is refused, so the hostile text becomes the reason.
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7320});
    scenario.SetTexts(TextsWith({{"not_enough_version", GetParam().text}}));
    ExpectBlocked(GetParam().reason);
}

// Worked cases: "%s%n%n%n%n" gives the version name followed by "%n%n%n%n"; "100%% %s" keeps both
// percent signs, since nothing is collapsed as printf would; a text without "%s" comes through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileVersionText,
    testing::Values(HostileCase{"%n%s%s%s %99999d %x %p", "%nKOS 6.0-7321%s%s %99999d %x %p"},
                    HostileCase{"%s%n%n%n%n", "KOS 6.0-7321%n%n%n%n"},
                    HostileCase{"No %d here", "No %d here"},
                    HostileCase{"100%% %s", "100%% KOS 6.0-7321"}));

TEST_F(PreCheck, LongAndMalformedStringsLines) {
    std::string content = std::string(100000, 'x') + "\n" +              // no "=" at all
                          "=\"only a value\"\n[section]\n\"\n" +         // odd lines
                          "full_volume_desc=\"" + std::string(600, 'f') + "\"\n" +  // does not fit
                          "not_enough_version=\"" + std::string(500, 'v') + " %s\"\n";
    // The lines before the two keys carry nothing usable and must be skipped without ending the
    // read, since both keys after them are still looked up.
    scenario.SetStringsFile(content);
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7320});
    // The 500-character value plus " %s" fits, and its "%s" is replaced as usual.
    ExpectBlocked(std::string(500, 'v') + " KOS 6.0-7321");

    // The text that does not fit is empty, and the notice shows only its break.
    scenario.SetSystemVersion({});
    // 1 << 30 KB is 1 TiB of packages, far beyond the volume, so the full-volume notice fires with
    // its too-long text read as empty.
    scenario.SetArchiveVersion({.package_kb = 1 << 30});
    ExpectNotices("<br>");
    EXPECT_TRUE(LoggedStart("updater_util: Failed to find key [0x0100 file_get_key_value:")) << Dump();
}

// iSCSI LUNs on an internal or expansion-unit volume with at most 100 MiB free.
class IscsiLun : public PreCheck {
protected:
    // The two LUN config locations under a volume root; the second is read when the first lists no
    // section.
    static constexpr char kLunFile[] = "/@iSCSITrg/iscsi_lun.conf";
    static constexpr char kOtherLunFile[] = "/@iSCSI/LUN/iscsi_lun.conf";
    // A bracketed header counts as a section; kNoSection has a key but no header, which counts as
    // none.
    static constexpr char kOneSection[] = "[iqn.2000-01.com.example:lun-1]\nsize=1024\n";
    static constexpr char kNoSection[] = "# no LUN yet\nsize=1024\n";

    // Reason for a blocking volume: the nearly-full text, a break, then the mount path in
    // brackets.
    std::string Blocked(const std::string& mount) { return "The volume is nearly full.<br>[" + mount + "]"; }
    void ExpectLunBlocks(const std::string& mount) {
        ExpectBlocked(Blocked(mount));
        EXPECT_TRUE(Logged("updater_util: Out of free space for iSCSI LUN updater. root path: " + mount)) << Dump();
        EXPECT_TRUE(Logged("updater_util: Failed to pass free volume space hard check for iSCSI LUN updater."));
    }
};

// Fills the file system at the host folder until exactly available bytes are
// left to unprivileged users; false when it cannot be done.
bool FillTo(const std::string& folder, unsigned long long available) {
    // No O_TRUNC: an existing filler is kept and end starts at its size, so a second call can
    // shrink what the first grew.
    int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    off_t end = st.st_size;
    bool exact = false;
    // Allocating also changes the file system's own block use, so the free count is re-read, for
    // up to 20 rounds, until it matches exactly.
    for (int round = 0; round < 20 && !exact; ++round) {
        struct statvfs fs;
        // fsync first so that blocks just allocated or freed are counted by statvfs.
        if (fsync(fd) != 0 || statvfs(folder.c_str(), &fs) != 0) break;
        // Bytes free to unprivileged users: block size times f_bavail, which leaves out
        // root-reserved blocks.
        unsigned long long now = static_cast<unsigned long long>(fs.f_bsize) * fs.f_bavail;
        if (now > available) {
            // Worked example: 120 MiB available with a target of 100 MiB grows the file by 20 MiB
            // from its current end.
            off_t grow = static_cast<off_t>(now - available);
            if (fallocate(fd, 0, end, grow) != 0) break;
            end += grow;
        } else if (now < available) {
            off_t shrink = static_cast<off_t>(available - now);
            // Too little free: the last shrink bytes are punched out with the size kept, then the
            // file is cut; a shrink larger than the file cannot be met and stops the loop.
            if (shrink > end || fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, end - shrink, shrink) != 0) break;
            end -= shrink;
            if (ftruncate(fd, end) != 0) break;
        } else {
            exact = true;
        }
    }
    ::close(fd);
    // False whenever a failing call or the 20th round ends the loop before the count matched.
    return exact;
}

TEST_F(IscsiLun, FreeSpaceBoundaryOnAOneSectionLunFile) {
    scenario.AddVolume({"/dev/vol2", "/volume2", 160});
    box().WriteFile(std::string("/volume2") + kLunFile, kOneSection);
    const std::string host = box().HostPath("/volume2");
    struct statvfs fs;
    // Read only for the block size used in the second fill.
    ASSERT_EQ(statvfs(host.c_str(), &fs), 0);
    // 104857600 bytes is exactly 100 MiB, the largest free space that still blocks.
    ASSERT_TRUE(FillTo(host, 104857600ULL));
    ExpectLunBlocks("/volume2");
    // One block more and the volume is left alone.
    ASSERT_TRUE(FillTo(host, 104857600ULL + fs.f_bsize));
    ExpectNothingToReport();
}

TEST_F(IscsiLun, SecondPathIsTestedWhenTheFirstHasNoSections) {
    // A file with no section lets the check go on to the second location.
    box().WriteFile(std::string("/volume1") + kLunFile, kNoSection);
    ExpectNothingToReport();
    box().WriteFile(std::string("/volume1") + kOtherLunFile, kOneSection);
    ExpectLunBlocks("/volume1");
    // A header line too long to read ends the section listing without a section.
    box().WriteFile(std::string("/volume1") + kOtherLunFile, "[" + std::string(1100, 'l') + "]\n");
    ExpectNothingToReport();
}

// Volumes in volume-number order, expansion-unit volumes included, USB ones not.
TEST_F(IscsiLun, VolumesInNumberOrder) {
    scenario.AddVolume({"/dev/vol3", "/volume3", 16, "loc-eunit"});
    // Added after /volume3, yet checked first, since volumes are taken by number.
    scenario.AddVolume({"/dev/vol2", "/volume2", 16});
    // A USB volume is skipped even though it holds a LUN file.
    scenario.AddVolume({"/dev/usb1", "/volume4", 16, "loc-usb"});
    // A table row whose mount was never made must be skipped without failing the run.
    scenario.AddTableRow("/dev/md9 /volume5 normal none loc-internal cnr-internal");  // not there
    box().WriteFile(std::string("/volume4") + kLunFile, kOneSection);
    ExpectNothingToReport();
    box().WriteFile(std::string("/volume3") + kLunFile, kOneSection);
    box().WriteFile(std::string("/volume2") + kOtherLunFile, kOneSection);
    ExpectLunBlocks("/volume2");
    // With /volume2's LUN folder gone, the next volume by number, /volume3 on the expansion unit,
    // is reported.
    box().Remove("/volume2/@iSCSI");
    ExpectLunBlocks("/volume3");
}

// The cluster checks run only while the cluster runs (this node active).
class Cluster : public PreCheck {
protected:
    // Both flags on: the cluster exists and this node is the active one, so the cluster checks
    // run.
    void SetUp() override { scenario.SetHighAvailability(true, true); }
    void SetLdapServer(const char* auto_start) {
        // The service config the LDAP check reads; auto_start decides whether the server counts as
        // enabled.
        box().WriteFile("/usr/velk/etc/velkservice.d/ldap-server.cfg",
                        std::string(R"({"auto_start":")") + auto_start +
                            R"(","init_job_map":{"upstart":["ldap-server"]}})");
    }
};

TEST_F(Cluster, LdapServerBuildBoundary) {
    SetLdapServer("yes");
    // 15016 is the last build on which an enabled LDAP server blocks; 15017 passes.
    scenario.SetSystemVersion({.build = 15016});
    ExpectBlocked("Stop the LDAP server before updating the cluster.<br>");
    EXPECT_TRUE(Logged("updater_util: Failed to check ldap server enable state.")) << Dump();
    // The LDAP block ends the run before any package query.
    EXPECT_TRUE(scenario.PackageToolCalls().empty());

    scenario.SetSystemVersion({.build = 15017});
    ExpectNothingToReport();
    scenario.SetSystemVersion({.build = 15016});
    // With auto_start "no", build 15016 passes as well.
    SetLdapServer("no");
    ExpectNothingToReport();
}

TEST_F(PreCheck, LdapServerDoesNotMatterWithoutTheCluster) {
    box().WriteFile("/usr/velk/etc/velkservice.d/ldap-server.cfg",
                    R"({"auto_start":"yes","init_job_map":{"upstart":["ldap-server"]}})");
    scenario.SetSystemVersion({.build = 15016});
    // Without the cluster neither the LDAP server nor a conflicting package is checked, and the
    // package tool is never called.
    scenario.SetInstalledPackages({"ContainerHub"});
    ExpectNothingToReport();
    EXPECT_TRUE(scenario.PackageToolCalls().empty());
}

TEST_F(Cluster, InstalledPackagesAreListedInTableOrder) {
    ExpectNothingToReport();
    // The package tool is asked once per entry of the conflict table, in table order, even when
    // none is installed.
    const std::vector<std::string> asked = {"version ContainerHub", "version VirtualDock",
                                            "version MailRelay", "version PhotoShelf"};
    EXPECT_EQ(scenario.PackageToolCalls(), asked);

    scenario.SetInstalledPackages({"PhotoShelf", "ContainerHub"});
    // Given in reverse order, the installed packages are still listed in table order, joined by ",
    // ".
    ExpectBlocked("Uninstall ContainerHub, PhotoShelf before updating the cluster.");
    EXPECT_TRUE(Logged("updater_util: Failed to check if any conflict pkg exists.")) << Dump();
}

class HostilePackageText : public Cluster, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostilePackageText, IsCopiedLiterally) {
    scenario.SetInstalledPackages({"MailRelay"});
    // The package list replaces only the first "%s"; other percent sequences stay literal, and an
    // empty text gives an empty reason that still blocks.
    scenario.SetTexts(TextsWith({{"not_supported_pkg_for_vha", GetParam().text}}));
    ExpectBlocked(GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostilePackageText,
    testing::Values(HostileCase{"%s%s%s%n %99999d", "MailRelay%s%s%n %99999d"},
                    HostileCase{"Remove the cluster packages.", "Remove the cluster packages."},
                    HostileCase{"", ""}));

// System disaster recovery blocks the update unless its check is skipped.
TEST_F(PreCheck, DisasterRecoveryAndItsSkipMarker) {
    // The flag in capitals still counts as running.
    box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"YES\"\n");
    ExpectBlocked("Disaster recovery blocks this update.<br>");
    EXPECT_TRUE(Logged("updater_util: Failed to upgrade due to some reason in Q7DR.")) << Dump();
    // The blocking run leaves the running marker in /tmp.
    EXPECT_TRUE(box().Exists("/tmp/.systemdr.running"));

    // The skip marker only has to exist; an empty file lets the run pass.
    box().WriteFile("/tmp/.skip_dr_upgrade_check", "");
    ExpectNothingToReport();
}

TEST_F(PreCheck, DisasterRecoveryMarkersDecide) {
    box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"no\"\n");
    ExpectNothingToReport();
    // A "no" leaves the not-running marker, which later runs go by instead of the config.
    EXPECT_TRUE(box().Exists("/tmp/.systemdr.not.running"));
    box().WriteFile("/etc/velkinfo.conf", "runsystemdr=\"yes\"\n");
    ExpectNothingToReport();  // the marker holds until the next boot

    box().WriteFile("/tmp/.systemdr.running", "");  // and the running marker wins
    ExpectBlocked("Disaster recovery blocks this update.<br>");
}

// Installed packages the new system does not take along.
struct PackageCase {
    // Package folders to enable, and the notice expected from them.
    std::vector<std::string> enabled;
    std::string reason;
};

class PackageNotice : public PreCheck, public testing::WithParamInterface<PackageCase> {};

TEST_P(PackageNotice, ListsThemUnderTheirHeadings) {
    // Names are enabled in the listed order, but the notice orders them by the program's own lists
    // and shows their display names, spaces included.
    for (const std::string& name : GetParam().enabled) scenario.EnablePackage(name);
    ExpectNotices(GetParam().reason);
    EXPECT_TRUE(Logged("updater_util: Inform user or block update flow")) << Dump();
}

// Worked case: three enabled packages give two headings, the incompatible list first, each heading
// followed by its items and one "<br>".
INSTANTIATE_TEST_SUITE_P(
    Table, PackageNotice,
    testing::Values(
        PackageCase{{"NoteBoard", "MediaVault", "AudioNest"},
                    "Incompatible packages:" + Item("AudioNest") + Item("NoteBoard") +
                        "<br>Packages no longer supported:" + Item("Media Vault") + "<br>"},
        PackageCase{{"CamKeeper"}, "Incompatible packages:" + Item("CamKeeper") + "<br>"},
        PackageCase{{"BackupBridge", "Webtop", "Syncleaf", "DocumentHub"},
                    "Packages no longer supported:" + Item("Syncleaf") + Item("Webtop") +
                        Item("Document Hub") + Item("Backup Bridge") + "<br>"}));

TEST_F(PreCheck, PackageFolderWithoutItsEnabledFileIsNotListed) {
    box().MakeDir("/var/packages/AudioNest");
    box().MakeDir("/var/packages/MediaVault/enabled");  // not a regular file
    // Neither a folder without an enabled file nor an enabled directory counts, so nothing is
    // listed.
    ExpectNothingToReport();
}

// Room for twice the archive's packages on an internal volume.
class FullVolume : public PreCheck {
protected:
    long long FreeKb(const std::string& folder) {
        struct statvfs fs;
        statvfs(box().HostPath(folder).c_str(), &fs);
        // f_bsize times f_bavail bytes, shifted right by 10 to give KB rounded down.
        return static_cast<long long>(fs.f_bsize * fs.f_bavail) >> 10;
    }
    // Packages of half the free space of /volume1 plus delta KB (the archive's
    // VERSION lives on the volume, so its rewrite is measured too); the free
    // space is made even first.
    void SetPackageSize(long long delta) {
        // An odd count gets a 1 KiB file written; the assertion stops the test if the count is
        // still odd.
        if (FreeKb("/volume1") % 2) box().WriteFile("/volume1/odd", std::string(1024, 'o'));
        ASSERT_EQ(FreeKb("/volume1") % 2, 0) << "the volume's free space must be even";
        // The first VERSION write can itself change free space, so the size is measured and
        // written again with the file in place.
        for (int i = 0; i < 2; ++i) {
            scenario.SetArchiveVersion({.package_kb = FreeKb("/volume1") / 2 + delta});
        }
    }
};

TEST_F(FullVolume, FreeSpaceOfExactlyTwiceThePackagesIsNoRoom) {
    // Worked example: 1000 KB free gives 500 KB of packages; 1000 is not more than twice 500, so
    // the notice appears; with delta -1 the packages are 499 KB, 1000 exceeds 998 and the run
    // passes.
    SetPackageSize(0);
    ExpectNotices("The volume is nearly full.<br>");
    EXPECT_TRUE(Logged("updater_util: CheckPackageSizeFullVolume, err=-1")) << Dump();
    EXPECT_FALSE(box().Exists("/tmp/update.message"));  // the pre-check tells only its caller
    SetPackageSize(-1);
    ExpectNothingToReport();
}

TEST_F(FullVolume, SecondInternalVolumeWithRoomAndAUsbVolume) {
    scenario.AddVolume({"/dev/usb1", "/volumeUSB1/usbshare", 16, "loc-usb"});
    // 1 << 20 KB is 1 GiB of packages, so twice that does not fit on /volume1.
    scenario.SetArchiveVersion({.package_kb = 1 << 20});
    ExpectNotices("The volume is nearly full.<br>");
    // /volume1, /volumeUSB1 (the folder) and its share: two of them external.
    EXPECT_TRUE(Logged("updater_util: [CheckPackageSizeFullVolume] Find [3] internal volume, "
                       "external volume count= [2]")) << Dump();

    scenario.AddVolume({"/dev/vol2", "/volume2", 160});
    // 40 * 1024 KB is 40 MiB of packages, so more than 80 MiB free is needed; with the new volume
    // the run passes.
    scenario.SetArchiveVersion({.package_kb = 40 * 1024});
    ExpectNothingToReport();
}

TEST(PreCheckExternal, OnlyExternalVolumesGiveNoFullVolumeNotice) {
    // The scenario is built with only this USB volume, so no internal volume exists.
    PreCheckScenario scenario({"/dev/usb1", "/volumeUSB1/usbshare", 16, "loc-usb"});
    scenario.SetArchiveVersion({.package_kb = 1 << 30});
    auto r = scenario.Run();
    // Even 1 TiB of packages raises no notice, and the per-volume search line is never logged.
    EXPECT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.Result(), PreCheckResult("yes", ""));
    EXPECT_TRUE(scenario.box().Syslog().Has("updater_util: CheckPackageSizeFullVolume, err=0"));
    EXPECT_FALSE(scenario.box().Syslog().Contains("Find ["));
}

// The document editor up to version 2 is replaced by the new system's.
struct EditorCase {
    const char* info;  // the INFO file
    bool file_sync;    // the file-sync add-on is installed
    const char* reason;
    const char* logged;  // a line that must be logged, or ""
};

class DocumentEditor : public PreCheck, public testing::WithParamInterface<EditorCase> {};

TEST_P(DocumentEditor, Notice) {
    const EditorCase& c = GetParam();
    // The INFO file of the editor package; its version key decides the notice.
    scenario.SetPackageInfo("Tabulix", c.info);
    // With the file-sync add-on present the notice also names it.
    if (c.file_sync) scenario.SetPackageInfo("Nimbrel", "version=\"1.0\"\n");
    if (*c.reason) {
        ExpectNotices(c.reason);
    } else {
        ExpectNothingToReport();
    }
    if (*c.logged) {
        EXPECT_TRUE(LoggedStart(c.logged)) << Dump();
    }
}

// Worked cases: versions 1 and 2.5.0 give the notice, 0.9 and 3.0.1 do not; "beta" passes
// silently, "..." is logged as an unreadable version, and a missing key or an over-long value is
// logged as a key-lookup failure, each with its own code.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentEditor,
    testing::Values(
        EditorCase{"version=\"2.5.0\"\n", false, "Tabulix will move to version 3.<br>", ""},
        EditorCase{"version=\"2.5.0\"\n", true,
                   "Tabulix will move to version 3 and replace Nimbrel.<br>", ""},
        EditorCase{"version=\"1\"\n", false, "Tabulix will move to version 3.<br>", ""},
        EditorCase{"version=\"3.0.1\"\n", true, "", ""},
        EditorCase{"version=\"0.9\"\n", false, "", ""},
        EditorCase{"version=\"beta\"\n", false, "", ""},
        EditorCase{"version=\"...\"\n", false, "",
                   "updater_util: Failed to get Docuvo version from ..."},
        EditorCase{"name=\"Tabulix\"\n", false, "",
                   "updater_util: Failed to get Docuvo version [0x2000 file_get_key_value:"},
        EditorCase{"version=\"2.0.0-12345678901234567890123456789\"\n", false, "",
                   "updater_util: Failed to get Docuvo version [0x0100 file_get_key_value:"}));

TEST_F(PreCheck, NoticesAreJoinedInOrder) {
    scenario.EnablePackage("Webtop");
    scenario.SetPackageInfo("Tabulix", "version=\"2.1\"\n");
    scenario.SetArchiveVersion({.package_kb = 1 << 30});
    // The notices are joined with nothing between them but each one's closing "<br>": packages,
    // then the full volume, then the editor.
    ExpectNotices("Packages no longer supported:" + Item("Webtop") +
                  "<br>The volume is nearly full.<br>Tabulix will move to version 3.<br>");
}

}  // namespace
