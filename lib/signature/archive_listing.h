#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/signature/blake2b.h"
#include "lib/signature/listing_names.h"

// A signed update archive is a folder with two extra files: the listing
// "checksum.b2" and its minisign signature "checksum.b2.minisig"
// (lib/signature/minisign.h). The listing names every regular file of the
// folder, at any depth, but those two, sorted by path in byte order, each in
// two lines:
//   # size <bytes>
//   <BLAKE2b-512, 128 lowercase hexadecimal digits>  <path>
// The second line is b2sum's own text (hash, two spaces, path), and b2sum
// reads past lines that begin with "#": "b2sum -c checksum.b2", run in the
// folder, checks the files too.
//
// The reading is strict; anything else fails it:
// - size: decimal digits without a leading zero (but "0" itself), at most
//   the largest unsigned long long;
// - two spaces between hash and path (not b2sum's binary marker " *", not
//   its escaped names, which begin with a backslash);
// - path: relative, parts separated by "/", no empty, "." or ".." part (so no
//   leading "/" or "./", no trailing "/"), no backslash, no control
//   character (bytes below 0x20 and 0x7f), at most 4095 bytes, neither of
//   the two names above;
// - paths in strictly increasing byte order (so each once);
// - every line ended by a line feed alone (no carriage return), none empty,
//   at least one file.

inline constexpr std::string_view kListingSizePrefix = "# size ";
inline constexpr std::string_view kListingSeparator = "  ";
inline constexpr size_t kListedPathMaxBytes = 4095;

struct ListedFile {
    std::string path;
    unsigned long long size;
    Blake2b512Hash hash;
};

// Reads a listing's text into files (in the listing's order). false when the
// text is not a listing as above: reason then says why, naming the line
// ("line 7: the hash is not 128 lowercase hexadecimal digits"), and files is
// empty.
[[nodiscard]] bool ParseArchiveListing(std::string_view text, std::vector<ListedFile>* files,
                                       std::string* reason);
