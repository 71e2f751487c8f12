#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/sandbox/in_sandbox_main.h"
#include "tests/sandbox/manifest.h"
#include "tests/unit/test_files.h"
#include "updater/boot/boot_patch.h"

namespace {

// The boot media's verification of a folder: the manifest's verdict, and its
// failure logged under the step's own name.
TEST(BootVerify, VerdictOfTheManifestAndTheStepsLine) {
    ASSERT_EQ(system("rm -rf /tmp/m && mkdir -p /tmp/m"), 0);
    sandbox::TestSyslog().Clear();
    EXPECT_EQ(VELKBootVerifyPatch("/tmp/m"), -1);
    EXPECT_TRUE(sandbox::TestSyslog().Has("VELKBootVerifyPatch(): fail to copy checksum file."))
        << sandbox::TestSyslog().Dump();
    testfiles::Write("/tmp/m/zImage", "kernel");
    sandbox::WriteManifest("/tmp/m", {"zImage"});
    EXPECT_EQ(VELKBootVerifyPatch("/tmp/m"), 0);
}

}  // namespace
