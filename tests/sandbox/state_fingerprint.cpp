/*
 * Turns a directory tree into sorted text lines, one per entry, and builds a fingerprint of the
 * appliance from them. It covers three folders seen from the host, then each unmounted device read
 * through a read-only view of its files. Sorting makes the text independent of iteration order, so
 * runs that leave the same files give the same string.
 */
#include "tests/sandbox/state_fingerprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "tests/sandbox/host_files.h"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

constexpr char kUpdateLog[] = "/var/log/velkupdate.log";

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text.append(line).append("\n");
    return text;
}

}  // namespace

std::vector<std::string> TreeEntries(const std::string& root, bool with_owner) {
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        std::string line = entry.path().lexically_relative(root).string();
        if (with_owner) {
            struct stat st;
            if (lstat(entry.path().c_str(), &st) == 0) {
                line.append(" ").append(std::to_string(st.st_uid)).append(":");
                line.append(std::to_string(st.st_gid)).append(" ");
                // Only the permission and special bits are kept, and the file type is shown by the
                // kind suffix below. If lstat fails, the line simply has no owner part.
                line.append(std::to_string(st.st_mode & 07777));
            }
        }
        // Links are tested first, so a link to a folder or file is recorded by its target text and
        // not as what it points at.
        if (entry.is_symlink()) {
            line.append(" -> ").append(fs::read_symlink(entry.path()).string());
        } else if (entry.is_regular_file()) {
            const std::string bytes = ReadHostFile(entry.path());
            line.append(" ").append(std::to_string(bytes.size()));
            // Size plus a hash of the bytes stands for the content, so files that agree on both
            // count as alike.
            line.append(" ").append(std::to_string(std::hash<std::string>{}(bytes)));
        } else if (entry.is_directory()) {
            line += "/";
        } else {
            line += " special";
        }
        entries.push_back(line);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string ApplianceStateFingerprint(Appliance& box, const std::string& trace) {
    std::string fingerprint;
    // The appliance's folders, with the volumes mounted in them. The update
    // log is only ever appended to, and the trace is the test's own.
    const std::vector<std::string> left_out = {std::string(kUpdateLog).substr(1) + " ",
                                               trace.substr(1) + " "};
    for (const char* folder : {"/", "/proc/sys/kernel", "/usr/velk"}) {
        fingerprint += std::string(folder) + "\n";
        for (const std::string& entry : TreeEntries(box.HostPath(folder), /*with_owner=*/true)) {
            // Left-out entries are matched only in the "/" tree, by prefix. Entry paths are
            // relative, hence the dropped leading slash. The trailing blank drops velkupdate.log
            // itself but keeps a name such as velkupdate.log.1.
            const bool skipped =
                std::string(folder) == "/" &&
                std::any_of(left_out.begin(), left_out.end(),
                            [&](const std::string& prefix) { return entry.rfind(prefix, 0) == 0; });
            if (!skipped) fingerprint += entry + "\n";
        }
    }
    // The devices that no folder shows.
    for (const std::string& device : box.DevicePaths()) {
        if (box.DeviceMounted(device)) continue;
        fingerprint += device + "\n";
        box.WithDeviceFiles(
            device,
            [&](const std::string& root) { fingerprint += Joined(TreeEntries(root, true)); },
            /*read_only=*/true);
    }
    return fingerprint;
}

}  // namespace sandbox
