/*
 * Makes vendor key pairs with minisign on the host, caches them by name for the life of the
 * process, and signs a scenario's archive folder with the project's sign-archive script. A key
 * comes from VendorKeyNamed and is then passed to InstallVendorKey or SignArchive. SignArchive
 * writes the updater binary into the box before signing, so the listing covers the bytes a run
 * sees.
 */
#include "tests/sandbox/signed_archive.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "tests/sandbox/binary_under_test.h"
#include "tests/sandbox/host_files.h"
#include "tests/sandbox/host_process.h"

namespace sandbox {
namespace {

constexpr char kKeysFolder[] = "/etc/updater/keys";
constexpr char kListing[] = "checksum.b2";

// A folder of the process's own for the key pairs, removed at its end.
class KeyFolder {
  public:
    KeyFolder() {
        const char* tmp = getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vendor-keys.XXXXXX";
        // mkdtemp fills in the XXXXXX within the string itself, hence path_.data(); when it fails
        // the constructor throws and there is no folder to remove.
        if (!mkdtemp(path_.data())) throw std::runtime_error("mkdtemp failed");
    }
    ~KeyFolder() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace

const VendorKey& VendorKeyNamed(const std::string& name) {
    // Function-local statics: the folder is made on the first call and removed by its destructor
    // at normal process exit.
    static const KeyFolder folder;
    static std::map<std::string, VendorKey> keys;
    auto it = keys.find(name);
    if (it != keys.end()) return it->second;
    const std::string base = folder.path() + "/" + name;
    RunHostProgramOrThrow({"minisign", "-G", "-W", "-f", "-p", base + ".pub", "-s", base + ".key"});
    // A later call with the same name returns the cached pair, and the reference stays valid
    // because std::map never moves its elements.
    return keys[name] = {ReadHostFile(base + ".pub"), base + ".key"};
}

void InstallVendorKey(Appliance& box, const VendorKey& key, const std::string& file_name) {
    box.MakeDir(kKeysFolder, 0755);
    box.WriteFile(std::string(kKeysFolder) + "/" + file_name, key.public_key, 0644);
}

void SignArchive(UpdateScenario& scenario, const VendorKey& key, const std::string& comment) {
    Appliance& box = scenario.box();
    box.WriteFile(kUpdaterPath, ReadHostFile(UpdaterBinaryPath()), 0755);
    const std::string folder = box.HostPath(scenario.ArchivePath(""));
    RunHostProgramOrThrow({SANDBOX_SOURCE_DIR "/scripts/sign-archive", folder, key.secret_path});
    // With no comment the script's own signature stands; otherwise the listing is signed again
    // into checksum.b2.minisig with the given comment.
    if (comment.empty()) return;
    const std::string listing = folder + "/" + kListing;
    RunHostProgramOrThrow({"minisign", "-S", "-s", key.secret_path, "-m", listing, "-x",
                           listing + ".minisig", "-t", comment});
}

}  // namespace sandbox
