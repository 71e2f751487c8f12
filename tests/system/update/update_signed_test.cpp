// Signed archives: with vendor keys installed, every mode that reads, copies or
// runs anything of an archive takes only what one of the keys signed for this
// build and this model, and refuses anything else before it changes a disk.
// Keys and signatures come from the real minisign (tests/sandbox/signed_archive.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/end_state.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/interruption.h"
#include "tests/sandbox/signed_archive.h"
#include "tests/sandbox/state_fingerprint.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::UpdateScenario;
using sandbox::VendorKeyNamed;

// The key-folder case hands this folder to uid and gid 65534 after the key is installed, so a user
// other than its owner may write to it.
constexpr char kKeysFolder[] = "/etc/updater/keys";
// The minisign signature inside the archive folder; its trusted comment carries the build and
// model, which the comment and replay cases depend on.
constexpr char kSignature[] = "/volume1/upd@te/checksum.b2.minisig";

// Every disk of the appliance: the files of a mounted one (names, owners, modes,
// contents), the bytes of the others.
std::string Disks(sandbox::Appliance& box) {
    std::string state;
    // Each device path heads its own section, so the result can only match itself when the same
    // devices are present in the same order.
    for (const std::string& device : box.DevicePaths()) {
        state += device + "\n";
        // A mounted device is read through its file tree under /volume1, owners included, so a
        // chown or mode change also counts; an unmounted one is read as the raw bytes of its
        // image.
        if (box.DeviceMounted(device)) {
            for (const std::string& entry :
                 sandbox::TreeEntries(box.HostPath("/volume1"), /*with_owner=*/true)) {
                state += entry + "\n";
            }
        } else {
            state += sandbox::ReadHostFile(box.ImagePathOf(device));
        }
    }
    // Only compared for equality, before and after a run, in the cases that expect a refusal.
    return state;
}

void InstallVendorKey(UpdateScenario& s) {
    // Only installs the public key; the archive stays unsigned unless a case also signs it.
    sandbox::InstallVendorKey(s.box(), VendorKeyNamed("vendor"), "vendor.pub");
}

void SignedByVendor(UpdateScenario& s) {
    // The key goes in before the archive is signed with its private half; most cases start from
    // this accepted state and then tamper with one thing.
    InstallVendorKey(s);
    sandbox::SignArchive(s, VendorKeyNamed("vendor"));
}

// Replaces the first occurrence of from in the archive's file.
void EditArchiveFile(UpdateScenario& s, const std::string& name, const std::string& from,
                     const std::string& to) {
    // Precondition: from occurs in the file; std::string::find gives npos otherwise, and replace
    // at npos throws std::out_of_range.
    std::string text = s.box().ReadFile(s.ArchivePath(name));
    // Only the first occurrence changes; an equal-length from and to keep the file's size, as "new
    // kernel" to "New kernel" changes one byte.
    text.replace(text.find(from), from.size(), to);
    s.box().WriteFile(s.ArchivePath(name), text);
}

// One parameterised row; prepare runs on a scenario whose archive already has the new grub, before
// the run and before the disks are snapshotted.
struct SignedCase {
    const char* name;
    std::function<void(UpdateScenario&)> prepare;
    // Empty runs the default full update; otherwise these are the program's arguments.
    std::vector<std::string> args = {};
    int status = UPDT_OK;
    // When set, the test also requires the syslog refusal line, unchanged disks and no
    // /tmp/customized_reason left behind.
    const char* refusal = nullptr;  // the message file's signature="...", or null: none
    bool verified = false;          // an installed key vouched for the archive
};

// gtest finds this PrintTo by argument-dependent lookup and prints the case name in failure
// messages instead of the struct's bytes.
void PrintTo(const SignedCase& c, std::ostream* out) {
    *out << c.name;
}

const SignedCase kCases[] = {
    {.name = "a signed archive installs",
     .prepare = SignedByVendor,
     .status = UPDT_OK,
     .verified = true},
    {.name = "no key installed: an unsigned archive installs as always",
     .prepare = [](UpdateScenario&) {},
     .status = UPDT_OK},
    {.name = "unsigned",
     .prepare = InstallVendorKey,
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "unsigned"},
    {.name = "signed by a key that is not installed",
     .prepare =
         [](UpdateScenario& s) {
             // The key installed and the key that signed differ, so the signature is well formed
             // but vouched for by nobody.
             InstallVendorKey(s);
             sandbox::SignArchive(s, VendorKeyNamed("stranger"));
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "unknown key"},
    {.name = "signed by the second of two installed keys",
     .prepare =
         [](UpdateScenario& s) {
             // Both keys are installed and the archive is signed by the second, so acceptance
             // requires checking more than the first key found.
             InstallVendorKey(s);
             sandbox::InstallVendorKey(s.box(), VendorKeyNamed("rotated"), "rotated.pub");
             sandbox::SignArchive(s, VendorKeyNamed("rotated"));
         },
     .status = UPDT_OK,
     .verified = true},
    {.name = "a listed file changed by one byte",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             // Same length and one byte changed, so only a comparison of contents catches it, not
             // a size check.
             EditArchiveFile(s, "zImage", "new kernel", "New kernel");
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "file differs"},
    {.name = "a file added",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             // A file absent from the signed listing is refused, not ignored.
             s.box().WriteFile(s.ArchivePath("packages/Extra.spk"), "not signed");
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "file not listed"},
    {.name = "a listed file removed",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             // Removing a listed file must fail the check even though everything still present
             // matches.
             s.box().Remove(s.ArchivePath("indexdb.txz"));
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "file missing"},
    {.name = "a listed file replaced by a link to another",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             // The name stays present as a link to another listed item, so the check finds the
             // entry and reports it differs rather than missing.
             s.box().Remove(s.ArchivePath("indexdb.txz"));
             s.box().Symlink("velkhdpack_img.txz", s.ArchivePath("indexdb.txz"));
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "file differs"},
    {.name = "the signed comment edited",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             std::string text = s.box().ReadFile(kSignature);
             // 11 is the length of "build=42962"; one digit of the trusted comment changes while
             // every archive file is untouched, so only the signature over the comment catches it.
             text.replace(text.find("build=42962"), 11, "build=42963");
             s.box().WriteFile(kSignature, text);
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "comment altered"},
    {.name = "signed for another build",
     .prepare =
         [](UpdateScenario& s) {
             InstallVendorKey(s);
             // A valid signature by the installed key, but its comment names build 42963 while the
             // archive is 42962.
             sandbox::SignArchive(s, VendorKeyNamed("vendor"),
                                  "updater archive build=42963 unique=kos_x86_64_ks400");
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "other build"},
    {.name = "signed for another model",
     .prepare =
         [](UpdateScenario& s) {
             InstallVendorKey(s);
             // Same build, but the comment's unique field names a different model.
             sandbox::SignArchive(s, VendorKeyNamed("vendor"),
                                  "updater archive build=42962 unique=kos_x86_64_ks800");
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "other model"},
    // A replay: an older archive that the vendor once signed, as it was signed.
    {.name = "an older signed archive is refused by the version gate",
     .prepare =
         [](UpdateScenario& s) {
             // The version is set before signing, so the signature covers the older build and
             // verifies; the refusal then comes from the version gate, with no signature= in the
             // message.
             s.SetArchiveVersion({.build = 42000});
             SignedByVendor(s);
         },
     .status = UPDT_ERR_BUILD_NOT_NEWER,
     .verified = true},
    {.name = "a key folder another user may write to",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             // ASSERT inside the lambda only returns from the lambda; the test body checks for a
             // fatal failure right after prepare.
             ASSERT_EQ(chown(s.box().HostPath(kKeysFolder).c_str(), 65534, 65534), 0);
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "keys refused"},
    // An earlier run staged the add-on items: they are checked where they are
    // now, and the leftover of a move is not a file the listing lacks.
    {.name = "items staged by an earlier run count where they are",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             sandbox::Appliance& box = s.box();
             // Both items are moved under the names a staging run gives them, so the check must
             // look for them there and not report them missing.
             ASSERT_EQ(rename(box.HostPath(s.ArchivePath("indexdb.txz")).c_str(),
                              box.HostPath("/volume1/VelkUpgradeIndexdb.txz").c_str()),
                       0);
             ASSERT_EQ(rename(box.HostPath(s.ArchivePath("packages")).c_str(),
                              box.HostPath("/volume1/VelkUpgradePackages").c_str()),
                       0);
             // A half-finished copy left in the archive folder must not count as a file the
             // listing lacks.
             box.WriteFile(s.ArchivePath("velkhdpack_img.txz.part"), "half a copy");
         },
     .status = UPDT_OK,
     .verified = true},
    {.name = "an item staged by an earlier run that differs",
     .prepare =
         [](UpdateScenario& s) {
             SignedByVendor(s);
             sandbox::Appliance& box = s.box();
             box.Remove(s.ArchivePath("indexdb.txz"));
             // The staged name holds foreign content, so the item is found but refused as
             // different.
             box.WriteFile("/volume1/VelkUpgradeIndexdb.txz", "another archive's index");
         },
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "file differs"},
    // The other modes that read the archive; -b reads nothing of it.
    {.name = "factory partition from a signed archive",
     .prepare = SignedByVendor,
     .args = {"-f", "/volume1/upd@te"},
     .status = UPDT_OK,
     .verified = true},
    {.name = "factory partition from an unsigned archive",
     .prepare = InstallVendorKey,
     .args = {"-f", "/volume1/upd@te"},
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "unsigned"},
    {.name = "pre check of an unsigned archive",
     .prepare =
         [](UpdateScenario& s) {
             InstallVendorKey(s);
             // An earlier pre-check verdict on disk; the test requires a refusal to remove it.
             s.box().WriteFile("/tmp/customized_reason", "can_continue=\"yes\"\n");
         },
     .args = {"-p"},
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "unsigned"},
    {.name = "bios step of an unsigned archive reads nothing of it",
     .prepare = InstallVendorKey,
     .args = {"-b", "/volume1/upd@te"},
     .status = UPDT_OK},
    {.name = "network install check of a system on disk against an unsigned archive",
     .prepare =
         [](UpdateScenario& s) {
             InstallVendorKey(s);
             // With network install set, the -d check reads the archive and must verify it too.
             s.box().SetNetworkInstall(true);
         },
     .args = {"-d", "/volume1/upd@te"},
     .status = UPDT_ERR_SIGNATURE,
     .refusal = "unsigned"},
};

class SignedArchive : public testing::TestWithParam<SignedCase> {};

TEST_P(SignedArchive, OnlyWhatAnInstalledKeySignedIsUsed) {
    const SignedCase& c = GetParam();
    UpdateScenario scenario;
    // Done before prepare, so a case that signs also covers the new grub in its listing.
    sandbox::GiveArchiveNewGrub(scenario);
    c.prepare(scenario);
    // Stops the test when an ASSERT failed inside prepare, since that only ended the lambda.
    if (testing::Test::HasFatalFailure()) return;
    sandbox::Appliance& box = scenario.box();
    // Taken after prepare, so only changes made by the run itself count.
    const std::string before = Disks(box);

    sandbox::RunOptions options;
    options.instant_pauses = true;
    const sandbox::RunResult run = scenario.Run(c.args, options);
    EXPECT_EQ(run.exit_status, c.status) << box.Syslog().Dump();
    // A missing message file reads as empty, which the checks below treat as no signature verdict.
    const std::string message = box.Exists("/tmp/update.message") ? box.MessageFile() : "";
    if (c.refusal) {
        // Matches the whole quoted token, e.g. signature="unsigned", so one refusal cannot pass
        // for another that shares a prefix.
        EXPECT_NE(message.find(std::string("signature=\"") + c.refusal + "\""), std::string::npos)
            << message;
        EXPECT_TRUE(box.Syslog().Contains("refused the archive: ")) << box.Syslog().Dump();
        EXPECT_EQ(Disks(box), before) << "a refused archive changed a disk";
        EXPECT_FALSE(box.Exists("/tmp/customized_reason")) << "an earlier verdict stays";
    } else {
        // Accepted runs, the no-key case and the replay write no signature verdict at all.
        EXPECT_EQ(message.find("signature="), std::string::npos) << message;
    }
    // Only a successful default full update makes the recovery copy, so only those rows check it.
    if (c.status == UPDT_OK && c.args.empty()) {
        // The listing and its signature are no system files: the recovery
        // copy is made without them and verifies.
        EXPECT_TRUE(box.Syslog().Contains("successfully backup image for System Migration"))
            << box.Syslog().Dump();
        EXPECT_TRUE(scenario.RecoveryCopyVerifies());
    }
    // Logged exactly when a key vouched for the archive, also in the replay case whose run fails
    // later.
    EXPECT_EQ(box.Syslog().Contains("by an installed key, and holds what was signed"), c.verified)
        << box.Syslog().Dump();
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedArchive, testing::ValuesIn(kCases), CaseName());

// A run killed while it stages leaves the archive's items on the volume: the
// rerun finds them there, as signed, and completes.
TEST(SignedArchiveRerun, FindsTheItemsAKilledRunStaged) {
    UpdateScenario scenario;
    sandbox::GiveArchiveNewGrub(scenario);
    scenario.SetArchiveVersion({.package_kb = 60000});  // too little room: the items move
    SignedByVendor(scenario);
    sandbox::Appliance& box = scenario.box();
    sandbox::InstallPausingTool(box, "mv", "[ \"${2##*/}\" = velkhdpack_img.txz ]",
                                "/usr/libexec/real-mv \"$@\"");

    // Kills the run while it waits at that mv, then runs the same update again on what it left.
    const sandbox::Interruption r = sandbox::KillAtPointAndRunAgain(box, sandbox::kAtPausingTool);
    ASSERT_TRUE(r.reached) << box.Syslog().Dump();
    // All four staged names must be on the volume at the kill, so the rerun really finds items
    // moved by the killed run.
    for (const char* staged : {"VelkUpgrade.tar.gz", "VelkUpgradePackages",
                               "VelkUpgradeIndexdb.txz", "VelkUpgradeVelkhdpackImg.txz"}) {
        EXPECT_NE(std::find(r.volume_names.begin(), r.volume_names.end(), staged),
                  r.volume_names.end())
            << staged << " was not staged when the run was killed";
    }
    EXPECT_EQ(r.rerun_status, UPDT_OK) << box.Syslog().Dump();
    // The rerun accepts the staged items without any refusal, not just ends well by another path.
    EXPECT_FALSE(box.Syslog().Contains("refused the archive"));
}

}  // namespace
