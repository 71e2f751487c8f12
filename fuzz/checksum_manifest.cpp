// Checksum manifests: a fuzzed "checksum.velk" verified over the fixed folder
// of fuzz/manifest_files.h (the verification takes the folder's path; the
// fixed paths of the checksum tool and its output file are given in a private
// mount namespace). Property: the result is one of the verification's codes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/manifest_files.h"
#include "lib/boot/checksum_manifest.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::PrepareManifestFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(fuzz::ManifestPath(),
                    std::string_view(reinterpret_cast<const char*>(data), size));
    int code = VLIBCChecksumVerify(fuzz::kManifestFolder);
    fuzz::Check(fuzz::IsVerificationCode(code), "the verification gives one of its codes",
                std::to_string(code));
    return 0;
}
