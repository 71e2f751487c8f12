#pragma once

#include "tests/sandbox/syslog_capture.h"

namespace sandbox {

// Where sandbox_run binds the test program's build folder, read-only: the
// program and the data files its build copies beside it.
inline constexpr char kTestProgramFolder[] = "/.testbin";

// The syslog of a test program that runs inside a sandbox (sandbox_run): a
// listener on /dev/log for the whole program.
SyslogCapture& TestSyslog();

}  // namespace sandbox
