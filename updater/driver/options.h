#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "updater/base/settings.h"

// The options the command line accepts, as getopt reads them: a letter
// followed by a colon takes an argument.
inline constexpr char kUpdaterOptionString[] = "hgxspv:ir:d:a:f:b:k:l:";

// Parses the command line into the settings and run flags, left to right with
// the option string above. -h, -f, -b and refused options end
// the process as soon as they are read: the result then holds its exit status.
// A value of -v, -r, -d or -a that does not fit its field is refused; the
// language of -l, argv[0] for -p and the folder of -f and -b are cut to fit.
[[nodiscard]] std::optional<int> ParseOptions(int argc, char** argv, UPDATER_SETTINGS& settings,
                                              RunFlags& flags);
