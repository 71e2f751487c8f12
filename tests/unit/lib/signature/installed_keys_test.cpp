// The installed keys at their real folder, inside the test's sandbox (as
// root): which keys count and which folders and files are refused.
#include "lib/signature/installed_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/unit/lib/signature/minisign_tool.h"

namespace {

namespace fs = std::filesystem;

constexpr char kAbove[] = "/etc/updater";
constexpr char kKeys[] = "/etc/updater/keys";
constexpr char kFirst[] = "/etc/updater/keys/a.pub";
constexpr char kSecond[] = "/etc/updater/keys/b.pub";
// A uid other than root (0), used to give files and folders a foreign owner.
constexpr uid_t kOtherUser = 65534;

// Two public keys as minisign writes them.
struct Material {
    // Makes two key pairs in one temporary folder and keeps only the texts of the public keys.
    Material() {
        first = minisigntool::ReadFile(minisigntool::MakeKeyPair(folder.path(), "a").public_key);
        second = minisigntool::ReadFile(minisigntool::MakeKeyPair(folder.path(), "b").public_key);
    }
    minisigntool::TempFolder folder;
    std::string first, second;
};

// A function-local static, built on first use and then shared, so the keys are generated only once
// per process.
const Material& Made() {
    static const Material material;
    return material;
}

// The mode is set explicitly after writing, because the file's creation mode depends on the umask.
void Install(const std::string& path, const std::string& text, mode_t mode = 0644) {
    minisigntool::WriteFile(path, text);
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeFolder(const std::string& path) {
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0) << path;  // whatever the umask
}

class InstalledKeys : public testing::Test {
  protected:
    // SetUp runs TearDown first, so leftovers from an earlier run are gone before the test starts.
    void SetUp() override { TearDown(); }
    void TearDown() override {
        // /etc/updater.real lies outside kAbove, so it must be removed by name. ReplaceWithLink
        // moves the folder there.
        for (const char* path : {kAbove, "/etc/updater.real"}) fs::remove_all(path);
    }

    KeyLoad Load() {
        // keys_ holds one element beforehand, so the keys_.empty() checks show the call replaced
        // the vector rather than appending to it.
        keys_ = {MinisignKey{}};  // whatever the caller had is replaced
        return LoadInstalledKeys(kInstalledKeysFolder, &keys_, &reason_);
    }

    std::vector<MinisignKey> keys_;
    std::string reason_;
};

// Both missing levels give kNoKeys, not kRefused, and the reason names the first level that is
// missing.
TEST_F(InstalledKeys, MissingFoldersMeanNoKeys) {
    EXPECT_EQ(Load(), KeyLoad::kNoKeys);
    EXPECT_EQ(reason_, "/etc/updater does not exist");
    MakeFolder(kAbove);
    EXPECT_EQ(Load(), KeyLoad::kNoKeys);
    EXPECT_EQ(reason_, "/etc/updater/keys does not exist");
    EXPECT_TRUE(keys_.empty());
}

// Files not ending in .pub are ignored, even a.pub.old, which others can write.
TEST_F(InstalledKeys, AFolderWithoutPubFilesHoldsNoKeys) {
    MakeFolder(kAbove);
    MakeFolder(kKeys);
    EXPECT_EQ(Load(), KeyLoad::kNoKeys);
    Install("/etc/updater/keys/README", "keys go here\n");
    Install("/etc/updater/keys/a.pub.old", "untrusted comment: x\nnot a key\n", 0666);
    EXPECT_EQ(Load(), KeyLoad::kNoKeys);
    EXPECT_EQ(reason_, "/etc/updater/keys holds no .pub file");
    EXPECT_TRUE(keys_.empty());
}

// b is written before a, and the modes differ, yet the keys load as a then b. Order therefore
// comes from the names, and notes.txt is skipped despite mode 0666.
TEST_F(InstalledKeys, EveryKeyLoadsInTheOrderOfItsName) {
    MakeFolder(kAbove);
    MakeFolder(kKeys);
    Install(kSecond, Made().second, 0600);
    Install(kFirst, Made().first, 0444);
    Install("/etc/updater/keys/notes.txt", "ignored", 0666);
    ASSERT_EQ(Load(), KeyLoad::kLoaded) << reason_;
    ASSERT_EQ(keys_.size(), 2u);
    EXPECT_EQ(keys_[0].key_id, minisigntool::KeyIdFromComment(Made().first));
    EXPECT_EQ(keys_[1].key_id, minisigntool::KeyIdFromComment(Made().second));
    EXPECT_NE(keys_[0].public_key, keys_[1].public_key);
}

TEST_F(InstalledKeys, ARelativeFolderIsRefused) {
    std::vector<MinisignKey> keys;
    std::string reason;
    EXPECT_EQ(LoadInstalledKeys("etc/updater/keys", &keys, &reason), KeyLoad::kRefused);
    EXPECT_EQ(reason, "etc/updater/keys is not an absolute path");
}

struct RefusalCase {
    const char* name;
    std::function<void()> plant;  // on a folder that holds a.pub, a good key
    std::string reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter interface to the fixture, so each case gets its cleanup and Load.
class Refused : public InstalledKeys, public testing::WithParamInterface<RefusalCase> {};

// Each case starts from a folder that would load, so the refusal can come only from what plant
// adds. It must be kRefused, never kNoKeys.
TEST_P(Refused, NeverAsNoKeys) {
    MakeFolder(kAbove);
    MakeFolder(kKeys);
    Install(kFirst, Made().first);
    GetParam().plant();
    EXPECT_EQ(Load(), KeyLoad::kRefused);
    EXPECT_EQ(reason_, GetParam().reason);
    EXPECT_TRUE(keys_.empty());
}

void Chmod(const char* path, mode_t mode) {
    ASSERT_EQ(chmod(path, mode), 0) << path;
}

void Chown(const char* path) {
    // lchown does not follow a symbolic link, so it changes the named entry itself.
    ASSERT_EQ(lchown(path, kOtherUser, kOtherUser), 0) << path;
}

// The folder moves to a new name, and a link to it takes its place.
void ReplaceWithLink(const std::string& path, const std::string& moved) {
    // The link's target is the bare file name, a relative link that resolves within the same
    // parent folder.
    fs::rename(path, moved);
    fs::create_symlink(fs::path(moved).filename(), path);
}

// Mode 01777 is refused despite the sticky bit. A link to the valid a.pub is refused as a link. A
// hard link made in /etc/updater gives a.pub 2 links. 4096 extra line feeds make a valid key too
// long.
INSTANTIATE_TEST_SUITE_P(
    Table, Refused,
    testing::Values(RefusalCase{"keys folder writable by others", [] { Chmod(kKeys, 0757); },
                                "/etc/updater/keys is writable by others"},
                    RefusalCase{"keys folder writable by its group", [] { Chmod(kKeys, 0775); },
                                "/etc/updater/keys is writable by its group"},
                    RefusalCase{"keys folder of another user", [] { Chown(kKeys); },
                                "/etc/updater/keys belongs to uid 65534, not root"},
                    RefusalCase{"folder above writable by others, sticky",
                                [] { Chmod(kAbove, 01777); }, "/etc/updater is writable by others"},
                    RefusalCase{"folder above of another user", [] { Chown(kAbove); },
                                "/etc/updater belongs to uid 65534, not root"},
                    RefusalCase{"keys folder a symbolic link",
                                [] { ReplaceWithLink(kKeys, "/etc/updater/real"); },
                                "/etc/updater/keys is a symbolic link"},
                    RefusalCase{"folder above a symbolic link",
                                [] { ReplaceWithLink(kAbove, "/etc/updater.real"); },
                                "/etc/updater is a symbolic link"},
                    RefusalCase{"keys folder a file",
                                [] {
                                    // The keys folder and its a.pub are removed, and an empty file
                                    // takes the folder's name.
                                    fs::remove_all(kKeys);
                                    Install(kKeys, "");
                                },
                                "/etc/updater/keys is not a folder"},
                    RefusalCase{"key file of another user", [] { Chown(kFirst); },
                                "/etc/updater/keys/a.pub belongs to uid 65534, not root"},
                    RefusalCase{"key file writable by others", [] { Chmod(kFirst, 0646); },
                                "/etc/updater/keys/a.pub is writable by others"},
                    RefusalCase{"key file writable by its group", [] { Chmod(kFirst, 0664); },
                                "/etc/updater/keys/a.pub is writable by its group"},
                    RefusalCase{"key file a symbolic link to a good key",
                                [] { fs::create_symlink("a.pub", kSecond); },
                                "/etc/updater/keys/b.pub is a symbolic link"},
                    RefusalCase{"key file with a second link",
                                [] { fs::create_hard_link(kFirst, "/etc/updater/a.pub"); },
                                "/etc/updater/keys/a.pub has 2 links"},
                    RefusalCase{"key file a FIFO", [] { ASSERT_EQ(mkfifo(kSecond, 0644), 0); },
                                "/etc/updater/keys/b.pub is not a regular file"},
                    RefusalCase{"key that does not parse",
                                [] { Install(kSecond, "untrusted comment: key\nnot base64\n"); },
                                "/etc/updater/keys/b.pub is not a minisign public key"},
                    RefusalCase{"key file too long",
                                [] { Install(kSecond, Made().second + std::string(4096, '\n')); },
                                "/etc/updater/keys/b.pub is too long for a public key"}),
    CaseName());

}  // namespace
