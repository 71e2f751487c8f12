// Archive listings: a fuzzed "checksum.b2" read, and the input hashed with
// BLAKE2b-512 in two pieces and through a descriptor. Pure functions; no
// namespace needed.
// Properties: a listing that reads has files, their paths in strictly
// increasing byte order and within the path rules (relative, no empty, "."
// or ".." part, no backslash or control character, at most 4095 bytes, not
// the listing or its signature), and is exactly the text its files write
// back ("# size N", then hash, two spaces, path); one that does not read
// says why and gives no file; the hashes in pieces, through a descriptor and
// in one call agree.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/raii.h"
#include "lib/signature/archive_listing.h"

namespace {

bool FollowsPathRules(const std::string& path) {
    if (path.empty() || path.size() > 4095 || path == "checksum.b2" ||
        path == "checksum.b2.minisig") {
        return false;
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '\\') return false;
    }
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        const std::string part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::string Hex(const Blake2b512Hash& hash) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : hash) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xf];
    }
    return text;
}

void CheckListing(std::string_view text) {
    std::vector<ListedFile> files(1);
    std::string reason;
    if (!ParseArchiveListing(text, &files, &reason)) {
        fuzz::Check(!reason.empty() && files.empty(), "a refused listing says why, no file");
        return;
    }
    fuzz::Check(!files.empty() && reason.empty(), "a listing read has files, no reason");
    std::string written;
    for (size_t i = 0; i < files.size(); ++i) {
        const ListedFile& file = files[i];
        fuzz::Check(FollowsPathRules(file.path), "a listed path follows the rules", file.path);
        if (i > 0) {
            fuzz::Check(files[i - 1].path < file.path, "listed paths increase in byte order",
                        file.path);
        }
        written +=
            "# size " + std::to_string(file.size) + "\n" + Hex(file.hash) + "  " + file.path + "\n";
    }
    fuzz::Check(written == text, "a listing read is written back as its text", written);
}

void CheckHashes(std::string_view text) {
    Blake2b512Hash whole{};
    crypto_generichash(whole.data(), whole.size(),
                       reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                       0);
    Blake2b512 pieces;
    const size_t cut = text.size() / 3;
    pieces.Update(text.data(), cut);
    pieces.Update(text.data() + cut, text.size() - cut);
    fuzz::Check(pieces.Final() == whole, "the hash in pieces is the hash in one call");
    // The descriptor's hash takes a buffer of 64 KiB each time, which costs
    // the sanitizers more than everything else here: one input in sixteen,
    // chosen by its size.
    if (text.size() % 16 != 0) return;

    // One memory file for the whole run, rewritten for each input.
    static const UniqueFd fd(memfd_create("listing", MFD_CLOEXEC));
    if (!fd || ftruncate(fd.get(), 0) != 0 ||
        pwrite(fd.get(), text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()) ||
        lseek(fd.get(), 0, SEEK_SET) != 0) {
        fuzz::Fail("a memory file for the descriptor's hash");
    }
    Blake2b512Hash read{};
    unsigned long long size = 0;
    fuzz::Check(HashDescriptor(fd.get(), &read, &size), "a memory file hashes");
    fuzz::Check(read == whole && size == text.size(),
                "the hash through a descriptor is the hash in one call");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (sodium_init() < 0) fuzz::Fail("sodium_init");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckListing(text);
    CheckHashes(text);
    return 0;
}
