// The lookup of a name in a checksum manifest: the program copies the lines
// of a file's entry with the shell line "/bin/grep -i NAME checksum.velk >>
// TARGET", run in the archive folder, and later verifies the copied lines.
// Input: one byte choosing the name (the boot files', the GRUB and
// recovery-copy names), then the fuzzed manifest. The folder is the fixed one
// of fuzz/manifest_files.h, given by path; the tool and its output in a
// private mount namespace.
// Properties: for a text manifest (no NUL byte, which makes grep treat the
// file as binary) the lookup copies exactly the lines that hold the name as a
// case-insensitive basic regular expression, and fails when there is none;
// the copied lines verify with one of the verification's codes.
#include <fcntl.h>
#include <regex.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "fuzz/manifest_files.h"
#include "lib/boot/checksum_manifest.h"
#include "lib/files/fresh_file.h"
#include "lib/proc/shell_quote.h"
#include "updater/base/shell.h"

namespace {

constexpr char kLookupTemplate[] = "/bin/grep -i %s %s >> %s";
constexpr char kCopiedLines[] = "/tmp/checksum.velk.lookup";
constexpr const char* kNames[] = {"zImage", "rd.gz",         "vendor",   "grub_cksum.velk",
                                  "stage2", "grub.oldmodel", "GRUB_VER", "grub.conf"};
constexpr int kNoMatchStatus = 1;  // grep's status when no line matches

// The lines of text (each with its line feed) that hold name, as grep reads them.
std::string MatchingLines(std::string_view text, const char* name) {
    regex_t pattern;
    if (regcomp(&pattern, name, REG_ICASE | REG_NOSUB) != 0) fuzz::Fail("regcomp", name);
    std::string lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line(text.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (regexec(&pattern, line.c_str(), 0, nullptr, 0) == 0) lines += line + "\n";
    }
    regfree(&pattern);
    return lines;
}

int start_folder = -1;  // the fuzzer's own working folder, for its paths

// The lookup runs where the program runs it: in the folder of the manifest.
int Lookup(const char* name) {
    fuzz::Check(chdir(fuzz::kManifestFolder) == 0, "chdir to the manifest folder");
    int status = UPDTShellStatus(
        ShellCommandLine(1024, kLookupTemplate, {name, kManifestName, kCopiedLines}));
    fuzz::Check(fchdir(start_folder) == 0, "chdir back");
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::PrepareManifestFolder();
    start_folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (start_folder < 0) fuzz::Fail("open the working folder");
    setenv("LC_ALL", "C", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const char* name = kNames[data[0] % std::size(kNames)];
    std::string_view manifest(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzz::WriteFile(fuzz::ManifestPath(), manifest);

    fuzz::Check(CreateFreshFile(kCopiedLines), "a fresh file for the copied lines");
    int status = Lookup(name);
    std::string copied = fuzz::ReadFile(kCopiedLines);
    if (manifest.find('\0') == std::string_view::npos) {
        std::string expected = MatchingLines(manifest, name);
        fuzz::Check(status == (expected.empty() ? kNoMatchStatus : 0),
                    "the lookup succeeds exactly when a line holds the name",
                    std::to_string(status));
        fuzz::Check(copied == expected, "the lookup copies the lines that hold the name", name);
    }

    fuzz::WriteFile(fuzz::ManifestPath(), copied);
    int code = VLIBCChecksumVerify(fuzz::kManifestFolder);
    fuzz::Check(fuzz::IsVerificationCode(code),
                "the copied lines verify with one of the verification's codes",
                std::to_string(code));
    return 0;
}
