#pragma once

#include <sys/types.h>

#include <cstdio>

// Starting programs without a shell: fork with child preparations, run and
// wait, read or write through a pipe. Every child gets the fixed search path
// /usr/sbin:/usr/bin:/sbin:/bin as PATH, whatever the caller's was.

// Child preparations of VLIBCProcFork, applied in this order.
inline constexpr int VLIBC_FORK_RESET_NICE = 0x80;   // scheduling priority 0
inline constexpr int VLIBC_FORK_CLEAR_ENV = 0x08;    // empty environment but the fixed PATH
inline constexpr int VLIBC_FORK_CLOSE_LOCKS = 0x02;  // release the library's lock handles
inline constexpr int VLIBC_FORK_NULL_STDIO = 0x01;   // /dev/null on 0, 1 and 2
inline constexpr int VLIBC_FORK_CLOSE_FDS = 0x04;    // close descriptors from 3 up
inline constexpr int VLIBC_FORK_DAEMON = 0x40;       // double fork; the middle child is waited for
inline constexpr int VLIBC_FORK_SETSID = 0x20;       // new session
inline constexpr int VLIBC_FORK_CHDIR_ROOT = 0x10;   // current directory "/"

// VLIBCExec: reset nice, setsid, chdir "/", clear environment, release lock
// handles, null standard I/O.
inline constexpr int VLIBC_EXEC_FLAGS = 0xBB;
// The driver's direct copies: the same but keeping the current directory.
inline constexpr int VLIBC_COPY_FLAGS = 0xAB;

// The child's pid in the caller (with VLIBC_FORK_DAEMON: 1 when the middle
// child exited with 0, else -1), 0 in the child, -1 (0x9700) on failure.
[[nodiscard]] pid_t VLIBCProcFork(int flags);

// fork with /dev/null as the child's standard input, output and error; a
// failed fork is logged (no library error). Output streams are flushed first.
[[nodiscard]] pid_t VLIBCProcForkCloseIO();

// Runs path (no PATH search) with the arguments up to a null and waits for it:
// its exit status 0-255 (255 when it cannot start), or -1 (0x2A00) when it could
// not be forked or waited for or ended by a signal; 0 when another waiter reaped
// it (ECHILD). SA_NOCLDWAIT on SIGCHLD is suspended for the call. A null path
// gives -1 (0x0D00).
[[nodiscard]] int VLIBCProcExecl(const char* path, int flags, ...) __attribute__((sentinel));

// VLIBCProcExecl with VLIBC_EXEC_FLAGS and up to four arguments.
[[nodiscard]] int VLIBCExec(const char* path, const char* arg1 = nullptr,
                            const char* arg2 = nullptr, const char* arg3 = nullptr,
                            const char* arg4 = nullptr);

// Starts path with the arguments up to a null, connected through a pipe. mode:
// one of "r" (read its output) and "w" (write its input), plus "B" (stderr into
// the pipe too), "E" (only stderr into the pipe), "e" (caller's end close-on-exec).
// The child gets the pipe and /dev/null as its standard descriptors and no other
// descriptor of the caller; it ends with 127 when path cannot be run.
[[nodiscard]] FILE* VLIBCPopen(const char* path, const char* mode, ...) __attribute__((sentinel));

// Closes a stream of VLIBCPopen and waits for its child: the raw wait status,
// or -1 (0xE300 for a stream it did not open).
[[nodiscard]] int VLIBCPclose(FILE* stream);

// fgets and write, retried up to three times when interrupted; errno is kept,
// but for a failed write, which leaves the write's own.
[[nodiscard]] char* VLIBCProcFgets(char* buf, int size, FILE* stream);
[[nodiscard]] ssize_t VLIBCProcWrite(int fd, const void* buf, size_t len);
