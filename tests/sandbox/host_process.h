#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace sandbox {

struct ProcessResult {
    int exit_status = -1;  // 0..255 for a normal end, -1 otherwise
    int signal = 0;        // the signal that ended it, or 0
    bool timed_out = false;
    std::string out;
    std::string err;
};

// Runs a program of the host (argv[0] found through PATH) and waits for it, with
// its standard output and error captured, in cwd when given. A program still
// running at the deadline is killed. stderr_fd, when given, is the program's
// standard error instead (a pseudo-terminal, say; err stays empty).
ProcessResult RunHostProgram(const std::vector<std::string>& argv,
                             std::chrono::seconds timeout = std::chrono::seconds(600),
                             const std::string& cwd = "", int stderr_fd = -1);

// As above; a non-zero end throws std::runtime_error with the program's output.
std::string RunHostProgramOrThrow(const std::vector<std::string>& argv);

}  // namespace sandbox
