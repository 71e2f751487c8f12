#pragma once

// Shell command lines of the driver and its three small command operations.
// Lines are built with ShellCommandLine (lib/shell_quote.h): outside words are
// quoted, and a line that would be cut is refused instead of run.

// Runs a command line with system(). 0 when the shell reports exit status 0;
// -1 otherwise (also for a null or empty line), logged with the exit code.
int UPDTExecute(const char* command);

// "/bin/umount -f PATH" in the network-install environment, else
// "/bin/umount -R PATH": the exit status byte of the command. Never logged.
int UPDTUmount(const char* path);

// Mounts device at "/tmpRoot" unless it is mounted there already: 0, or the
// non-zero exit status of the command that failed.
int UPDTRootMount(const char* device);

inline constexpr char kRootMountPoint[] = "/tmpRoot";
