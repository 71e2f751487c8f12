#pragma once

#include <optional>

#include "updater/settings.h"

// Parses the command line into the settings and run flags, left to right with
// the option string "hgxspv:ir:d:a:f:b:k:l:". -h, -f, -b and refused options end
// the process as soon as they are read: the result then holds its exit status.
std::optional<int> ParseOptions(int argc, char** argv, UPDATER_SETTINGS& settings,
                                RunFlags& flags);
