#pragma once

// Runs one shell command line as system() does, except that the command dies
// with the program. The shell is started with the parent-death signal and
// replaces itself with the command ("exec LINE"): this system's /bin/sh forks
// for the command of "sh -c" otherwise, and the signal does not survive that
// fork. The line must therefore be one simple command, with redirections if
// any, as every command line of the program is.
//
// Result: the raw wait status of the shell, or -1 (0x9700) when it could not
// be started; a missing or empty line gives -1 without starting anything.
[[nodiscard]] int VLIBCShellRun(const char* line);
