#pragma once

#include <cstdint>

#include "lib/error_state.h"

// A folder's manifest "checksum.velk" lists, per file, the checksum tool's
// output (checksum, size, name), a probe key (size + probe position) and the sum
// of the four probed bytes, optionally closed by a trailer line
// "# Velkcksum <total size> <total key> <total sum>".

inline constexpr char kManifestName[] = "checksum.velk";
inline constexpr char kChecksumTool[] = "/usr/bin/cksum";
inline constexpr char kToolOutputPath[] = "/tmp/cksum.tmp";

// 0 when the manifest of directory verifies, else a library error code:
// 0x3100 no directory, 0x0900 cannot open, 0x2700 listed file missing, 0x3800
// malformed line or mismatch, 0x8100 tool failure, 0x0b00 tool output not
// copied, 0x3200 probe key below the size, 0x2600 seek failed, 0x0a00 short read.
[[nodiscard]] int VLIBCChecksumVerify(const char* directory);

// 0 when the file at path verifies against the first entry named name in the
// manifest of directory (a file known by that name, now elsewhere); else an
// error code as above, 0x3800 when the manifest has no such entry.
[[nodiscard]] int VLIBCChecksumVerifyFile(const char* directory, const char* name,
                                          const char* path);

// Whether a verification's result says that the file is not the one listed,
// as against a check that could not run (a read error, the tool failing), which
// tells nothing about the file.
[[nodiscard]] inline bool ChecksumMismatch(int result) {
    return result == VLIBC_ERR_CKSUM_MISMATCH || result == VLIBC_ERR_CKSUM_PROBE_KEY;
}

// Whether the manifest of directory has an entry named name (false also when
// it cannot be read).
[[nodiscard]] bool ManifestLists(const char* directory, const char* name);

// Probes four bytes of path. position: a probe key (size + position) to read
// again, or negative for a new random probe; on return the position used.
// 0 or an error code.
[[nodiscard]] int VLIBCChecksumSample(const char* path, int64_t* position, int64_t* sum,
                                      int64_t* size);
