#pragma once

#include <string>

// Puts a copy of source at target so that the name target only ever stands for
// a complete file: the copy is made beside it ("/bin/cp -f SOURCE TARGET.part",
// without a shell), synced, renamed over target, and the folder synced. A
// leftover TARGET.part of an interrupted run is replaced. 0, or non-zero: the
// copy's exit status, or -1 when it could not be synced or renamed (the partial
// copy is then removed).
int UPDTInstallWholeFile(const std::string& source, const std::string& target);

// The name beside target under which UPDTInstallWholeFile builds the copy.
std::string UPDTPartialName(const std::string& target);
