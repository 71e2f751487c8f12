#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/sandbox/disk_errors.h"

namespace sandbox {

// A disk-error sweep divided among processes that ctest runs side by side, or
// thinned to a sample. What a process takes comes from its environment:
//
//   SWEEP_CALLS=FOLDER  the listing of a mode is FOLDER/MODE.calls: read when
//                       it is there, else made and saved. The calls of one
//                       traced run vary a little from run to run (the progress
//                       records written while the image is decompressed), so
//                       the parts of a sweep share one listing.
//   SWEEP_LIST_ONLY=1   make and save the listings, clear the claims of an
//                       earlier sweep, fail no call (ctest's setup step).
//   SWEEP_PART=K/N      of the listed calls, those whose index i has
//                       i % N == K - 1.
//   SWEEP_EVERY=N       of those, only every Nth (a sample).
//
// Without any of them a process lists its own calls and fails every one.
class SweepShare {
  public:
    static SweepShare FromEnvironment();

    // The calls of mode: the shared listing, or list() made now (and saved
    // when there is a folder for it).
    std::vector<DiskCall> Calls(const std::string& mode,
                                const std::function<std::vector<DiskCall>()>& list) const;
    bool ListOnly() const { return list_only_; }
    // Whether this process fails the call at index i of the listing.
    bool Takes(size_t index) const;
    // The folder where the processes of a sweep claim what they do once for
    // all (kind: "booted", "rerun"); "" when the sweep runs in one process.
    std::string ClaimsFolder(const std::string& kind) const;

  private:
    std::string folder_;
    bool list_only_ = false;
    size_t part_ = 0, parts_ = 1, every_ = 1;
};

// What a sweep does once per distinct state, by the state's fingerprint: disks
// alike boot alike (BootDiskFingerprint), appliances alike run alike
// (ApplianceStateFingerprint). Each fingerprint is claimed once, by whichever
// process of the sweep meets it first, which then does the work and reports it.
class Claims {
  public:
    explicit Claims(std::string folder) : folder_(std::move(folder)) {}
    // True when this process is the first to claim fingerprint.
    bool Claim(const std::string& fingerprint);
    size_t claimed() const { return mine_.size(); }

  private:
    std::string folder_;  // shared by the processes of a sweep; "" for one process
    std::set<std::string> mine_, seen_;
};

// Text of a listing, one call per line, and back.
std::string CallsText(const std::vector<DiskCall>& calls);
std::vector<DiskCall> CallsFromText(const std::string& text);

}  // namespace sandbox
