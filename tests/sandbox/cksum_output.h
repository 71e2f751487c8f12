#pragma once

#include <string>

namespace sandbox {

// The appliance's checksum tool, "cksum -o 3 FILE", prints per file
// "<crc> <size> <name>": the CRC-32 of ISO/IEC 8802-3 (zlib's crc32) as an
// unsigned decimal, the size in bytes, and the name as given. The tool's
// stand-in prints this line, and the tests make the manifests they expect with
// it in their own process rather than starting the tool once per file.
// False with error set (the errno text) when the file cannot be read.
[[nodiscard]] bool CksumOutputLine(const std::string& path, const std::string& shown_name,
                                   std::string* line, std::string* error);

}  // namespace sandbox
