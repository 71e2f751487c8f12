#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

// Shell command lines of the driver and its three small command operations.
// Lines are built with ShellCommandLine (lib/proc/shell_quote.h): outside words are
// quoted, and a line that would be cut is refused (and logged) instead of run.

// The longest command line of the driver's steps, its end included; the
// staging steps, whose lines hold two volume paths, allow more.
inline constexpr size_t kCommandLineSize = 1024;
inline constexpr size_t kStagingCommandLineSize = 4096;

// A command line of the driver: ShellCommandLine within kCommandLineSize.
[[nodiscard]] std::string UPDTCommandLine(std::string_view tmpl,
                                          std::initializer_list<std::string_view> words);

// Runs a command line through the shell (VLIBCShellRun: the command dies with
// the program). 0 when the shell reports exit status 0;
// -1 otherwise, logged with the exit code: also when the shell was ended by a
// signal. A null or empty line gives -1 without a log line.
[[nodiscard]] int UPDTExecute(const char* command);

// "/bin/umount -f PATH" in the network-install environment, else
// "/bin/umount -R PATH": the exit status byte of the command (128 + the signal
// for a shell ended by one; 255 when it could not be run, also for a null path
// or a line too long to build, and for a path that is not a real folder: umount
// would unmount the target of a link). Never logged.
[[nodiscard]] int UPDTUmount(const char* path);

// Mounts device at "/tmpRoot" unless it is mounted there already: 0, or the
// non-zero exit status of the command that failed. "/tmpRoot" must be a real
// folder: a link there fails the mount (32, logged as a failed mount).
[[nodiscard]] int UPDTRootMount(const char* device);

inline constexpr char kRootMountPoint[] = "/tmpRoot";

// Runs a command line through the shell: its exit status (0 success), 128 +
// the signal for a shell ended by one, -1 when the shell cannot run or the line
// is empty (one that ShellCommandLine refused).
[[nodiscard]] int UPDTShellStatus(const std::string& command);
