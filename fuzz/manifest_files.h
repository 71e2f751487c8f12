#pragma once

#include <string>

// The fixed folder the manifest targets verify against: regular files (one
// empty, one with the longest name), a FIFO, a character and a block device, a
// symbolic link and a folder. The manifest is the fuzzed "checksum.velk" in
// it; the checksum tool's stand-in is bound at /usr/bin/cksum and /tmp is a
// private tmpfs (the tool output goes to the fixed /tmp/cksum.tmp).
namespace fuzz {

inline constexpr char kManifestFolder[] = "/tmp/set";

// Sets up the namespace and the folder; for LLVMFuzzerInitialize.
void PrepareManifestFolder();

// The manifest's path in the folder.
std::string ManifestPath();

// Whether code is one the verification gives (0 or its error codes).
bool IsVerificationCode(int code);

}  // namespace fuzz
