#pragma once

#include <string>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/update_scenario.h"

namespace sandbox {

// Signed archives as the vendor makes them: key pairs made by the real minisign
// (once per test process, without a password), archives signed by the
// project's own scripts/sign-archive, which writes the listing with b2sum and
// signs it with minisign. Nothing here is made by the code under test.

struct VendorKey {
    std::string public_key;   // the text of the .pub file
    std::string secret_path;  // on the host
};

// The key pair of a name ("vendor", "rotated", "stranger"), made the first time.
const VendorKey& VendorKeyNamed(const std::string& name);

// Installs the public key as /etc/updater/keys/FILE_NAME (root's, 0644; the
// folders root's, 0755).
void InstallVendorKey(Appliance& box, const VendorKey& key, const std::string& file_name);

// Signs the scenario's archive with key. The program is bound into the archive
// when it runs (kUpdaterPath): its bytes take the placeholder's place first, so
// that the listing names what the run sees. A comment other than "" is the
// trusted comment instead of the one the script takes from the archive's VERSION.
void SignArchive(UpdateScenario& scenario, const VendorKey& key, const std::string& comment = "");

}  // namespace sandbox
