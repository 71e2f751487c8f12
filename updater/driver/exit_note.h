#pragma once

#include <sys/types.h>

#include <string>

// What a run was when it ended, for the closing line on the operator's terminal.
enum class RunKind {
    kUpdate,         // the update (no mode option)
    kOnDiskRefused,  // -d on a normal system
    kOther,          // help, a refused command line, a job mode
};

// The one line that tells an operator at a terminal why a run stopped: the
// exit status and, where the program knows it, the cause ("" after a run that
// ended with 0). The log lines above it tell the rest.
[[nodiscard]] std::string ExitNote(RunKind kind, int status, uid_t euid);
