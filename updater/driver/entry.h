#pragma once

// The process entry: start-up, option parsing and the choice of one run mode.
// Returns the exit status.
[[nodiscard]] int UpdaterMain(int argc, char** argv);
