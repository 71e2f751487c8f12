#pragma once

#include <string>
#include <vector>

namespace sandbox {

// A manifest line for folder/name as the appliance's tools make it: the
// checksum tool's output (cksum_output.h, computed here), then the probe key
// and the probe sum of a probe at position 0 (key = size; the sum of the first
// four bytes, or 2767 for an empty file).
std::string ManifestLine(const std::string& folder, const std::string& name);

// Writes folder/checksum.velk with a line per name, optionally closed by the
// "# Velkcksum" trailer with the totals.
void WriteManifest(const std::string& folder, const std::vector<std::string>& names,
                   bool trailer = false);

}  // namespace sandbox
