/*
 * Reads the sweep settings from the environment and shares each mode's listing of disk calls
 * through a file, so every process indexes the same calls. It picks this process's indexes and
 * lets processes claim fingerprints by creating files exclusively. FromEnvironment comes first;
 * Calls gives the list that Takes indexes, and ClaimsFolder names the folder a Claims object uses.
 */
#include "tests/sandbox/sweep_share.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "tests/sandbox/host_files.h"

namespace sandbox {
namespace {

std::string Variable(const char* name) {
    const char* value = getenv(name);
    return value ? value : "";
}

// A name for a fingerprint that every process of the sweep derives alike.
std::string ClaimName(const std::string& fingerprint) {
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    // The name depends only on the fingerprint's bytes, so processes agree on it without talking;
    // 16 hex digits plus the terminator fill the 17-byte buffer.
    for (unsigned char c : fingerprint) hash = (hash ^ c) * 1099511628211ull;
    char name[17];
    snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

SweepShare SweepShare::FromEnvironment() {
    SweepShare share;
    share.folder_ = Variable("SWEEP_CALLS");
    share.list_only_ = !Variable("SWEEP_LIST_ONLY").empty();
    const std::string part = Variable("SWEEP_PART");
    if (!part.empty()) {
        size_t k = 0, n = 0;
        // Example: SWEEP_PART=2/3 gives part_ 1 and parts_ 3, while "0/3", "4/3" or text that is
        // not two numbers throws.
        if (sscanf(part.c_str(), "%zu/%zu", &k, &n) != 2 || k < 1 || k > n) {
            throw std::runtime_error("SWEEP_PART=" + part + " is not K/N with 1 <= K <= N");
        }
        share.part_ = k - 1;
        share.parts_ = n;
    }
    const std::string every = Variable("SWEEP_EVERY");
    // std::max turns SWEEP_EVERY=0 into 1, keeping the modulo in Takes off zero; text that is not
    // a number throws from stoul.
    if (!every.empty()) share.every_ = std::max<size_t>(1, std::stoul(every));
    if (share.list_only_ && share.folder_.empty()) {
        throw std::runtime_error("SWEEP_LIST_ONLY needs SWEEP_CALLS, the folder of the listings");
    }
    if (share.list_only_) std::filesystem::remove_all(share.folder_ + "/claims");
    return share;
}

std::vector<DiskCall> SweepShare::Calls(const std::string& mode,
                                        const std::function<std::vector<DiskCall>()>& list) const {
    if (folder_.empty()) return list();
    const std::string path = folder_ + "/" + mode + ".calls";
    if (!list_only_) {
        const std::string saved = ReadHostFile(path);
        // An empty read counts as no listing, and a list-only process always lists again and
        // replaces what was saved.
        if (!saved.empty()) return CallsFromText(saved);
    }
    std::vector<DiskCall> calls = list();
    // Written whole beside its name, so that no part reads half a listing.
    WriteHostFile(path + ".new", CallsText(calls));
    std::filesystem::rename(path + ".new", path);
    return calls;
}

bool SweepShare::Takes(size_t index) const {
    // Example with parts_ 3, part_ 1 and every_ 2: index 1 (1/3 is 0) is taken, 4 (4/3 is 1) is
    // not, and 7 (7/3 is 2) is. With the defaults every index is taken.
    return index % parts_ == part_ && (index / parts_) % every_ == 0;
}

std::string SweepShare::ClaimsFolder(const std::string& kind) const {
    return folder_.empty() ? "" : folder_ + "/claims/" + kind;
}

bool Claims::Claim(const std::string& fingerprint) {
    // seen_ makes each fingerprint tried once per process, even one that another process won, so
    // that process's claim file is never tried twice.
    if (!seen_.insert(fingerprint).second) return false;
    if (!folder_.empty()) {
        MakeHostDirs(folder_);
        const std::string claim = folder_ + "/" + ClaimName(fingerprint);
        // With O_EXCL exactly one open of a given name succeeds across processes, and the empty
        // file is itself the claim.
        const int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) return false;  // another process of the sweep has it
            throw std::runtime_error("cannot make the claim " + claim);
        }
        ::close(fd);
    }
    mine_.insert(fingerprint);
    return true;
}

std::string CallsText(const std::vector<DiskCall>& calls) {
    std::ostringstream text;
    for (const DiskCall& call : calls) {
        // Ten tab-ended fields come first and the line goes last, so the line may itself hold tabs
        // but no other field may.
        text << call.syscall << '\t' << call.path << '\t' << call.nth << '\t' << call.random_name
             << '\t' << call.in_child << '\t' << call.alike << '\t' << call.pid << '\t'
             << call.anchor << '\t' << call.anchor_nth << '\t' << call.after_anchor << '\t'
             << call.line << '\n';
    }
    return text.str();
}

std::vector<DiskCall> CallsFromText(const std::string& text) {
    std::vector<DiskCall> calls;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Only the first ten tabs split fields; a line with fewer throws, and everything after the
        // tenth, tabs included, becomes call.line.
        for (int i = 0; i < 10; ++i) {
            const size_t tab = line.find('\t', start);
            if (tab == std::string::npos) throw std::runtime_error("a broken listing: " + line);
            fields.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        DiskCall call;
        call.syscall = fields[0];
        call.path = fields[1];
        call.nth = std::stoi(fields[2]);
        call.random_name = fields[3] == "1";
        call.in_child = fields[4] == "1";
        call.alike = fields[5] == "1";
        call.pid = fields[6];
        call.anchor = fields[7];
        call.anchor_nth = std::stoi(fields[8]);
        call.after_anchor = std::stoi(fields[9]);
        call.line = line.substr(start);
        calls.push_back(call);
    }
    return calls;
}

}  // namespace sandbox
