#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace sandbox {

// Another user of the appliance, as a package service or a shell account is:
// not root, no capabilities, free to write into /tmp (mode 1777) and into its
// own folders, and to race the program there.
inline constexpr uid_t kOtherUid = 1000;

// How long anything the other user starts may run. A program that hangs on
// what the user planted fails its test at the run's own deadline; the user's
// processes end with the sandbox, and at this deadline at the latest.
inline constexpr int kOtherUserDeadlineSeconds = 120;

// A shell command line (for RunOptions::before, a tool stand-in, ...) that
// runs script with /bin/sh as the other user: its uid and gid, no further
// groups, no capabilities, killed at the deadline.
std::string AsOtherUser(std::string_view script);

// The same, left running in the background.
std::string AsOtherUserInBackground(std::string_view script);

// A shell command line for RunOptions::before: the other user runs plant and
// then, in the background, hold (which keeps what plant opened, such as a
// FIFO whose pipe it filled, until the sandbox ends). The line returns once
// plant is done, so the program starts on what was planted.
std::string OtherUserPlants(std::string_view plant, std::string_view hold = "");

// script quoted as one word for the shell.
std::string ShellWord(std::string_view script);

}  // namespace sandbox
