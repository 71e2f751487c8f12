#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the fuzz targets share: a private mount namespace in which the fixed
// paths of the appliance can be given the fuzzed files, and small file helpers.
// The targets run as root; a setup step that fails ends the process with a
// message, since a target that runs without its setup proves nothing.
namespace fuzz {

// Moves the process into a mount namespace of its own (nothing it mounts is
// seen outside) and gives it fresh, private tmpfs folders at each of dirs.
// /dev/log is made a dead end, so the library's syslog lines go nowhere.
// The working folder must not lie under one of dirs, unless it lies in the
// folder named by UPDATER_FUZZ_KEEP, which stays visible at its own path.
void EnterPrivateMounts(const std::vector<std::string>& dirs);

// Makes /usr writable in the namespace: an overlay whose changes live in a
// tmpfs, so that folders the appliance has under /usr can be created.
void MakeUsrWritable();

// Binds the file source over the file target (both must exist). Reads of the
// target then see source, also after source is rewritten in place.
void BindFile(const std::string& source, const std::string& target);

// Creates every missing folder of path.
void MakeDirs(const std::string& path);

// Replaces the contents of path in place (same inode, so binds follow it).
void WriteFile(const std::string& path, std::string_view content);
std::string ReadFile(const std::string& path);

// Splits data at NUL bytes into exactly count pieces (missing ones are empty;
// the last one keeps any further NULs).
std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size, size_t count);

// Ends the process with a message when a property of the code under test
// does not hold: libFuzzer then saves the input as a finding.
[[noreturn]] void Fail(const char* what, const std::string& detail = {});
inline void Check(bool holds, const char* what, const std::string& detail = {}) {
    if (!holds) Fail(what, detail);
}

}  // namespace fuzz
