#pragma once

#include "tests/sandbox/syslog_capture.h"

namespace sandbox {

// The syslog of a test program that runs inside a sandbox (sandbox_run): a
// listener on /dev/log for the whole program.
SyslogCapture& TestSyslog();

}  // namespace sandbox
