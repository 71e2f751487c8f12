// The pre-check "updater -p": the soft check's notices, the result file when
// there is nothing to tell, and bad input on the way.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <syslog.h>

#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/system/precheck/precheck_fixture.h"

namespace precheck_test {
namespace {

// The soft check logs its result code at error severity even with err=0 and nothing to report. No
// cluster means no package question.
TEST_F(PreCheck, NothingToReport) {
    ExpectNothingToReport();
    EXPECT_FALSE(Logged("updater_util: Inform user or block update flow"));
    EXPECT_TRUE(Logged("updater_util: CheckPackageSizeFullVolume, err=0")) << Dump();
    EXPECT_EQ(box().Syslog().SeverityOf("updater_util: CheckPackageSizeFullVolume, err=0"),
              LOG_ERR);
    EXPECT_TRUE(scenario.PackageToolCalls().empty());  // no cluster, no package question
}

// An empty archive VERSION gives errorNum 7 and a failed soft check, and no result file is
// written.
TEST_F(PreCheck, UnreadableArchiveVersionFailsWithoutAResult) {
    scenario.box().WriteFile(scenario.ArchiveDir() + "/VERSION", "");
    EXPECT_EQ(scenario.Run().exit_status, kPreCheckReport);
    EXPECT_FALSE(box().Exists("/tmp/customized_reason"));
    EXPECT_TRUE(Logged("updater_util: Failed to get patch info, errorNum = 7")) << Dump();
    EXPECT_TRUE(Logged("updater_util: soft check failed"));
}

// Malformed lines do not stop later keys from being read: one line of 100000 characters with no
// "=", a bare value, a section header and a lone quote.
TEST_F(PreCheck, LongAndMalformedStringsLines) {
    std::string content = std::string(100000, 'x') + "\n" +                         // no "=" at all
                          "=\"only a value\"\n[section]\n\"\n" +                    // odd lines
                          "full_volume_desc=\"" + std::string(600, 'f') + "\"\n" +  // does not fit
                          "not_enough_version=\"" + std::string(500, 'v') + " %s\"\n";
    scenario.SetStringsFile(content);
    scenario.SetSystemVersion({.major = 6, .minor = 0, .build = 7320});
    // The 500-character text after those lines is read whole and its "%s" is filled.
    ExpectBlocked(std::string(500, 'v') + " KOS 6.0-7321");

    // The text that does not fit is empty, and the notice shows only its break.
    scenario.SetSystemVersion({});
    // 1 << 30 KB of packages finds no room, so the full-volume notice appears with its text lost.
    scenario.SetArchiveVersion({.package_kb = 1 << 30});
    ExpectNotices("<br>");
    // The 600-character value is refused with the same code as an overlong editor version; only
    // the start of the line is matched.
    EXPECT_TRUE(LoggedStart("updater_util: Failed to find key [0x0100 file_get_key_value:"))
        << Dump();
}

// Installed packages the new system does not take along.
struct PackageCase {
    const char* name;
    // Package names passed to EnablePackage.
    std::vector<std::string> enabled;
    // The expected notice, with headings and items in the program's order.
    std::string reason;
};

void PrintTo(const PackageCase& c, std::ostream* os) {
    *os << c.name;
}

class PackageNotice : public PreCheck, public testing::WithParamInterface<PackageCase> {};

// Each heading is followed by its items and "<br>". Items show display names, such as "Media
// Vault" for MediaVault, in the program's own order rather than the order enabled.
TEST_P(PackageNotice, ListsThemUnderTheirHeadings) {
    for (const std::string& name : GetParam().enabled) scenario.EnablePackage(name);
    ExpectNotices(GetParam().reason);
    EXPECT_TRUE(Logged("updater_util: Inform user or block update flow")) << Dump();
}

// BackupBridge, Webtop, Syncleaf and DocumentHub, enabled in that order, come out as Syncleaf,
// Webtop, Document Hub and Backup Bridge.
INSTANTIATE_TEST_SUITE_P(
    Table, PackageNotice,
    testing::Values(
        PackageCase{.name = "IncompatibleAndNoLongerSupported",
                    .enabled = {"NoteBoard", "MediaVault", "AudioNest"},
                    .reason = "Incompatible packages:" + Item("AudioNest") + Item("NoteBoard") +
                              "<br>Packages no longer supported:" + Item("Media Vault") + "<br>"},
        PackageCase{.name = "IncompatibleOnly",
                    .enabled = {"CamKeeper"},
                    .reason = "Incompatible packages:" + Item("CamKeeper") + "<br>"},
        PackageCase{.name = "NoLongerSupportedOnly",
                    .enabled = {"BackupBridge", "Webtop", "Syncleaf", "DocumentHub"},
                    .reason = "Packages no longer supported:" + Item("Syncleaf") + Item("Webtop") +
                              Item("Document Hub") + Item("Backup Bridge") + "<br>"}),
    CaseName());

// A package folder counts only with a regular "enabled" file inside; an empty folder and an
// "enabled" directory are both ignored.
TEST_F(PreCheck, PackageFolderWithoutItsEnabledFileIsNotListed) {
    box().MakeDir("/var/packages/AudioNest");
    box().MakeDir("/var/packages/MediaVault/enabled");  // not a regular file
    ExpectNothingToReport();
}

// Room for twice the archive's packages on an internal volume.
class FullVolume : public PreCheck {
  protected:
    // Free space for unprivileged users in KB, rounded down by the shift: 1049600 bytes give 1025.
    long long FreeKb(const std::string& folder) {
        struct statvfs fs;
        statvfs(box().HostPath(folder).c_str(), &fs);
        return static_cast<long long>(fs.f_bsize * fs.f_bavail) >> 10;
    }
    // Packages of half the free space of /volume1 plus delta KB (the archive's
    // VERSION lives on the volume, so its rewrite is measured too); the free
    // space is made even first.
    void SetPackageSize(long long delta) {
        // A 1 KiB file is written once to make an odd free count even; the assert stops the test
        // if it did not.
        if (FreeKb("/volume1") % 2) box().WriteFile("/volume1/odd", std::string(1024, 'o'));
        ASSERT_EQ(FreeKb("/volume1") % 2, 0) << "the volume's free space must be even";
        // The VERSION rewrite itself takes space on /volume1, so the size is set twice, and the
        // second write measures the free space the first one left.
        for (int i = 0; i < 2; ++i) {
            scenario.SetArchiveVersion({.package_kb = FreeKb("/volume1") / 2 + delta});
        }
    }
};

// Packages of exactly half the free space still give the notice. With 1000 KB free, 500 KB of
// packages is no room, while 499 KB passes.
TEST_F(FullVolume, FreeSpaceOfExactlyTwiceThePackagesIsNoRoom) {
    SetPackageSize(0);
    ExpectNotices("The volume is nearly full.<br>");
    EXPECT_TRUE(Logged("updater_util: CheckPackageSizeFullVolume, err=-1")) << Dump();
    EXPECT_FALSE(box().Exists("/tmp/update.message"));  // the pre-check tells only its caller
    SetPackageSize(-1);
    ExpectNothingToReport();
}

// 1 << 20 KB of packages is too much for /volume1; the USB folder and its share are counted but
// give no room.
TEST_F(FullVolume, SecondInternalVolumeWithRoomAndAUsbVolume) {
    scenario.AddVolume({"/dev/usb1", "/volumeUSB1/usbshare", 16, "loc-usb"});
    scenario.SetArchiveVersion({.package_kb = 1 << 20});
    ExpectNotices("The volume is nearly full.<br>");
    // /volume1, /volumeUSB1 (the folder) and its share: two of them external.
    EXPECT_TRUE(
        Logged("updater_util: [CheckPackageSizeFullVolume] Find [3] internal volume, "
               "external volume count= [2]"))
        << Dump();

    // With a second internal volume, 40 MiB of packages find room and the notice goes away.
    scenario.AddVolume({"/dev/vol2", "/volume2", 160});
    scenario.SetArchiveVersion({.package_kb = 40 * 1024});
    ExpectNothingToReport();
}

// The scenario is built on a USB-only volume list, so no volumes are counted, err=0 is logged and
// even huge packages give no notice.
TEST(PreCheckExternal, OnlyExternalVolumesGiveNoFullVolumeNotice) {
    PreCheckScenario scenario({"/dev/usb1", "/volumeUSB1/usbshare", 16, "loc-usb"});
    scenario.SetArchiveVersion({.package_kb = 1 << 30});
    auto r = scenario.Run();
    EXPECT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.Result(), PreCheckResult("yes", ""));
    EXPECT_TRUE(scenario.box().Syslog().Has("updater_util: CheckPackageSizeFullVolume, err=0"));
    EXPECT_FALSE(scenario.box().Syslog().Contains("Find ["));
}

// The document editor up to version 2 is replaced by the new system's.
struct EditorCase {
    const char* name;
    const char* info;  // the INFO file
    bool file_sync;    // the file-sync add-on is installed
    // The expected notice, or "" for none.
    const char* reason;
    const char* logged;  // a line that must be logged, or ""
};

void PrintTo(const EditorCase& c, std::ostream* os) {
    *os << c.name;
}

class DocumentEditor : public PreCheck, public testing::WithParamInterface<EditorCase> {};

TEST_P(DocumentEditor, Notice) {
    const EditorCase& c = GetParam();
    // The editor's INFO decides by its version: 1 and 2.x give the notice, while 0.9, 3.0.1 and a
    // non-number give none.
    scenario.SetPackageInfo("Tabulix", c.info);
    // The file-sync add-on is declared by an INFO file of its own.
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

// A version of only dots, a missing version and an overlong version are logged as failures and
// give no notice. With the add-on installed, the notice also names Nimbrel.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentEditor,
    testing::Values(
        EditorCase{.name = "Version2",
                   .info = "version=\"2.5.0\"\n",
                   .file_sync = false,
                   .reason = "Tabulix will move to version 3.<br>",
                   .logged = ""},
        EditorCase{.name = "Version2WithFileSync",
                   .info = "version=\"2.5.0\"\n",
                   .file_sync = true,
                   .reason = "Tabulix will move to version 3 and replace Nimbrel.<br>",
                   .logged = ""},
        EditorCase{.name = "Version1",
                   .info = "version=\"1\"\n",
                   .file_sync = false,
                   .reason = "Tabulix will move to version 3.<br>",
                   .logged = ""},
        EditorCase{.name = "Version3WithFileSync",
                   .info = "version=\"3.0.1\"\n",
                   .file_sync = true,
                   .reason = "",
                   .logged = ""},
        EditorCase{.name = "Version0",
                   .info = "version=\"0.9\"\n",
                   .file_sync = false,
                   .reason = "",
                   .logged = ""},
        EditorCase{.name = "VersionNotANumber",
                   .info = "version=\"beta\"\n",
                   .file_sync = false,
                   .reason = "",
                   .logged = ""},
        EditorCase{.name = "VersionOfDotsOnly",
                   .info = "version=\"...\"\n",
                   .file_sync = false,
                   .reason = "",
                   .logged = "updater_util: Failed to get Docuvo version from ..."},
        EditorCase{
            .name = "WithoutVersion",
            .info = "name=\"Tabulix\"\n",
            .file_sync = false,
            .reason = "",
            .logged = "updater_util: Failed to get Docuvo version [0x2000 file_get_key_value:"},
        EditorCase{
            .name = "VersionLongerThanItsBuffer",
            .info = "version=\"2.0.0-12345678901234567890123456789\"\n",
            .file_sync = false,
            .reason = "",
            .logged = "updater_util: Failed to get Docuvo version [0x0100 file_get_key_value:"}),
    CaseName());

// Notices are joined in a fixed order, each ending in "<br>": the package lists, then the
// full-volume text, then the editor text.
TEST_F(PreCheck, NoticesAreJoinedInOrder) {
    scenario.EnablePackage("Webtop");
    scenario.SetPackageInfo("Tabulix", "version=\"2.1\"\n");
    scenario.SetArchiveVersion({.package_kb = 1 << 30});
    ExpectNotices("Packages no longer supported:" + Item("Webtop") +
                  "<br>The volume is nearly full.<br>Tabulix will move to version 3.<br>");
}

}  // namespace
}  // namespace precheck_test
