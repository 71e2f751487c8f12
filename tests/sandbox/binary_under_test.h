#pragma once

namespace sandbox {

// The updater binary the sandbox runs: the file UPDATER_TEST_BINARY names
// (the static release binary, say), else the one this tree built. The
// variable must name an executable file called updater by its absolute path.
const char* UpdaterBinaryPath();

}  // namespace sandbox
