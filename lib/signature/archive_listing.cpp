// The archive's listing: sizes, hashes and paths of its files.
#include "lib/signature/archive_listing.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

// Two hexadecimal digits per hash byte.
constexpr size_t kHashDigits = 2 * kBlake2b512Bytes;
constexpr char kDelete = 0x7f;
constexpr unsigned long long kLargestSize = std::numeric_limits<unsigned long long>::max();

// A failed step's explanation, without its line number.
using Why = const char*;

// Uppercase digits give -1, so each hash has a single accepted spelling.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The caller guarantees at least 2 * hash.size() digits. For example, "ff" decodes to the byte
// 255.
bool DecodeHash(std::string_view digits, Blake2b512Hash& hash) {
    for (size_t i = 0; i < hash.size(); ++i) {
        const int high = HexDigit(digits[2 * i]), low = HexDigit(digits[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        hash[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return true;
}

Why ParseSize(std::string_view line, unsigned long long& size) {
    if (!line.starts_with(kListingSizePrefix)) return "not a size line (\"# size N\")";
    const std::string_view digits = line.substr(kListingSizePrefix.size());
    if (digits.empty()) return "the size is missing";
    // A lone "0" passes, but "007" is refused, so each size has one spelling.
    if (digits.size() > 1 && digits.front() == '0') return "the size has a leading zero";
    unsigned long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return "the size is not plain decimal digits";
        // The check comes before the multiplication, so value * 10 + digit never wraps: once value
        // exceeds (max - digit) / 10, the sum would pass the unsigned 64-bit range.
        if (value > (kLargestSize - static_cast<unsigned long long>(c - '0')) / 10) {
            return "the size is too large";
        }
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    size = value;
    return nullptr;
}

bool IsControl(char c) {
    // Only bytes below 0x20 and DEL are refused; bytes from 0x80 up, as in UTF-8 names, pass.
    return static_cast<unsigned char>(c) < 0x20 || c == kDelete;
}

Why CheckPath(std::string_view path) {
    if (path.empty()) return "the path is missing";
    if (path.size() > kListedPathMaxBytes) return "the path is longer than 4095 bytes";
    if (path.front() == '/') return "the path is absolute";
    if (std::any_of(path.begin(), path.end(), IsControl)) {
        return "the path holds a control character";
    }
    if (path.find('\\') != std::string_view::npos) return "the path holds a backslash";
    if (path == kListingName || path == kListingSignatureName) {
        return "the path names the listing or its signature";
    }
    // Each part between slashes is checked on its own. "a//b" and a trailing "a/" yield an empty
    // part and are refused.
    for (std::string_view rest = path;;) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty()) return "the path has an empty part";
        if (part == "." || part == "..") return "the path has a \".\" or \"..\" part";
        if (slash == std::string_view::npos) return nullptr;
        rest.remove_prefix(slash + 1);
    }
}

Why ParseEntry(std::string_view line, ListedFile& file) {
    // b2sum begins the line with a backslash when it escapes a name.
    if (line.starts_with('\\')) return "an escaped name (b2sum's backslash form)";
    if (line.size() < kHashDigits || !DecodeHash(line.substr(0, kHashDigits), file.hash)) {
        return "the hash is not 128 lowercase hexadecimal digits";
    }
    const std::string_view rest = line.substr(kHashDigits);
    if (rest.empty()) return "the path is missing";
    if (rest.starts_with(" *")) return "a binary-mode marker \"*\" before the path";
    if (!rest.starts_with(kListingSeparator)) {
        // Text straight after the 128 digits, such as a 129th digit, is reported as a bad hash.
        return rest.starts_with(' ') ? "one space between hash and path instead of two"
                                     : "the hash is not 128 lowercase hexadecimal digits";
    }
    const std::string_view path = rest.substr(kListingSeparator.size());
    if (Why why = CheckPath(path)) return why;
    file.path.assign(path);
    return nullptr;
}

// The next line of text, without its line feed; false when the text ends
// without one.
bool NextLine(std::string_view& text, std::string_view& line) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return true;
}

// The reason for the line's failure: the form's own, or a carriage return,
// which says more than the form would.
Why LineFailure(std::string_view line, Why why) {
    // A CRLF listing fails on its first line, and the carriage return is named instead of the
    // form.
    return line.ends_with('\r') ? "a carriage return before the line feed" : why;
}

// Each file takes two lines: "# size N", then hash and path. line_number counts the line being
// read, so a failure points at that line.
Why ParseLines(std::string_view text, std::vector<ListedFile>& files, size_t& line_number) {
    if (text.empty()) return "the listing is empty";
    std::string_view line;
    while (!text.empty()) {
        ListedFile file{};
        ++line_number;
        if (!NextLine(text, line)) return "the last line has no line feed";
        if (Why why = ParseSize(line, file.size)) return LineFailure(line, why);
        ++line_number;
        // A size line at the very end of the text has no entry to follow it.
        if (text.empty()) return "the file's line is missing after its size";
        if (!NextLine(text, line)) return "the last line has no line feed";
        if (Why why = ParseEntry(line, file)) return LineFailure(line, why);
        // Paths must rise strictly in byte order, which also rules out duplicates.
        if (!files.empty() && !(files.back().path < file.path)) {
            return files.back().path == file.path ? "the path is listed twice"
                                                  : "the path is out of byte order";
        }
        files.push_back(std::move(file));
    }
    return nullptr;
}

}  // namespace

bool ParseArchiveListing(std::string_view text, std::vector<ListedFile>* files,
                         std::string* reason) {
    std::vector<ListedFile> parsed;
    size_t line_number = 0;
    // line_number stays 0 only for an empty listing, whose reason carries no line prefix.
    if (Why why = ParseLines(text, parsed, line_number)) {
        // On failure, files is emptied and none of the parsed entries are kept. Both pointers must
        // be non-null.
        files->clear();
        *reason = line_number == 0 ? std::string(why)
                                   : "line " + std::to_string(line_number) + ": " + why;
        return false;
    }
    *files = std::move(parsed);
    reason->clear();
    return true;
}
