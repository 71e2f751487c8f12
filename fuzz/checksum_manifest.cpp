// Checksum manifests: a fuzzed "checksum.velk" verified over the fixed folder
// of fuzz/manifest_files.h (the verification takes the folder's path; the
// fixed paths of the checksum tool and its output file are given in a private
// mount namespace), and the lookup of one entry by its name with the file at
// another path (the name of the input's first line). Properties: both give one
// of the verification's codes, and an entry of a manifest that verifies as a
// whole verifies on its own.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/manifest_files.h"
#include "lib/boot/checksum_manifest.h"

namespace {

// Fields of printable characters, each after one blank and none longer than
// the reader's field (15 characters; the name 255): read alike by the
// verification's field reader and by a stream.
bool PlainLine(std::string_view line) {
    if (line.empty() || line.size() > 200 || line.front() == ' ' || line.front() == '#') {
        return false;
    }
    size_t field = 0, length = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (line[i - 1] == ' ') return false;
            ++field;
            length = 0;
            continue;
        }
        if (c < '!' || c > '~' || (++length > 15 && field != 2)) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::PrepareManifestFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(fuzz::ManifestPath(),
                    std::string_view(reinterpret_cast<const char*>(data), size));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    int code = VLIBCChecksumVerify(fuzz::kManifestFolder);
    fuzz::Check(fuzz::IsVerificationCode(code), "the verification gives one of its codes",
                std::to_string(code));

    const std::string_view line = text.substr(0, text.find('\n'));
    std::istringstream fields{std::string(line)};
    std::string checksum, file_size, name;
    if (!(fields >> checksum >> file_size >> name)) return 0;
    const std::string path = std::string(fuzz::kManifestFolder) + "/" + name;
    int entry = VLIBCChecksumVerifyFile(fuzz::kManifestFolder, name.c_str(), path.c_str());
    fuzz::Check(fuzz::IsVerificationCode(entry), "the lookup gives one of its codes",
                std::to_string(entry));
    // A plain first line names its entry the same way for both readers.
    if (code == 0 && PlainLine(line)) {
        fuzz::Check(entry == 0, "an entry of a manifest that verifies verifies on its own", name);
    }
    return 0;
}
