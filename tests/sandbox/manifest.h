#pragma once

#include <string>
#include <vector>

namespace sandbox {

// The checksum tool stand-in as built (for tests that run on the host); inside
// a sandbox it is /usr/bin/cksum.
const char* CksumStandinPath();

// A manifest line for folder/name as the appliance's tools make it: the
// checksum tool's output, then the probe key and the probe sum of a probe at
// position 0 (key = size; the sum of the first four bytes, or 2767 for an
// empty file). tool: the checksum tool to run.
std::string ManifestLine(const std::string& folder, const std::string& name,
                         const std::string& tool);

// Writes folder/checksum.velk with a line per name, optionally closed by the
// "# Velkcksum" trailer with the totals.
void WriteManifest(const std::string& folder, const std::vector<std::string>& names,
                   const std::string& tool, bool trailer = false);

}  // namespace sandbox
