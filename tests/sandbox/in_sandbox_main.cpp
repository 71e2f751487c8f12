// main of test programs that run inside a sandbox through sandbox_run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>

#include "tests/sandbox/in_sandbox_main.h"

namespace sandbox {

SyslogCapture& TestSyslog() {
    static SyslogCapture capture("/dev/log");
    return capture;
}

}  // namespace sandbox

int main(int argc, char** argv) {
    if (access(sandbox::kTestProgramFolder, F_OK) != 0) {
        std::cerr << "run this test program through sandbox_run\n";
        return 2;
    }
    sandbox::TestSyslog();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
