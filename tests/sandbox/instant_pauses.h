#pragma once

#include <string>

namespace sandbox {

// A seccomp filter (bubblewrap's --seccomp) under which every pause of the
// processes in a sandbox returns at once, as if it had slept: nanosleep and
// clock_nanosleep return 0 without sleeping. The updater pauses between the
// install and the verification of the boot files only to give other programs
// a chance at the boot lock; runs that repeat an update many times skip that.
// Writes the filter's program to path (once; it is the same every time).
void WriteInstantPausesFilter(const std::string& path);

}  // namespace sandbox
