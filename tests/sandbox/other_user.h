#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "tests/sandbox/appliance.h"

namespace sandbox {

// Another user of the appliance, as a package service or a shell account is:
// not root, no capabilities, free to write into /tmp (mode 1777) and into its
// own folders, and to race the program there.
inline constexpr uid_t kOtherUid = 1000;

// How long anything the other user starts may run. A program that hangs on
// what the user planted fails its test at the run's own deadline; the user's
// processes end with the sandbox, and at this deadline at the latest.
inline constexpr int kOtherUserDeadlineSeconds = 120;

// Long enough for a whole update of the sanitizer build on a busy machine; a
// run that hangs on what the other user planted or holds fails there.
inline constexpr std::chrono::seconds kOtherUserRunDeadline{90};

// Options of a run with that deadline, and before run first in the sandbox.
RunOptions WithRunDeadline(const std::string& before = "");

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

// The user's tool for shared names and locks (its commands are described at
// the head of standins/other_user_tool.cpp), installed into the appliance.
inline constexpr char kOtherUserTool[] = "/usr/bin/other-user-tool";
void InstallOtherUserTool(Appliance& box);

// Where a command of the user's that runs on says it is ready.
inline constexpr char kOtherUserReady[] = "/tmp/.other-user-ready";

// A shell command line for RunOptions::before: the other user starts script
// in the background; the line returns once script has created
// kOtherUserReady (it is then removed), so the program starts on what the
// user prepared.
std::string OtherUserStarts(std::string_view script);

// script quoted as one word for the shell.
std::string ShellWord(std::string_view script);

}  // namespace sandbox
