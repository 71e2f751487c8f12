#pragma once

#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// Fingerprints of what a run leaves, for tables that run the program many
// times and act once per distinct result (boot it, run it again).

// Every entry below root, sorted: its path from root, its kind (a link with
// its target, a folder with "/"), and a regular file's size and a hash of its
// bytes; with_owner adds owner, group and mode bits.
std::vector<std::string> TreeEntries(const std::string& root, bool with_owner);

// Everything of the appliance that the next run of the program can read: the
// files of every device (the partitions, the system partition, the volumes),
// the appliance's folders (/etc, /tmp, /var, /run, ...) with the stand-ins'
// records, its kernel files and the writable part of /usr, each entry with
// owner and mode (TreeEntries). Left out, since no run reads them: the update
// log (only ever appended to), the trace file at trace (an inside path),
// times, inode numbers and the layout of the file systems.
std::string ApplianceStateFingerprint(Appliance& box, const std::string& trace);

}  // namespace sandbox
