/*
 * Tests UPDTChecksumFileWrite. It writes checksum.velk next to the given file, as a single line
 * holding the file's size and name, and the result must pass VLIBCChecksumVerify on that folder.
 * The working directory must be unchanged afterwards, and a missing file gives false with a syslog
 * line.
 */
#include "updater/update/checksum_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "lib/boot/checksum_manifest.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"

namespace {

TEST(ChecksumFileWrite, WritesAVerifiableLineAndKeepsTheDirectory) {
    system("rm -rf /tmp/stage && mkdir -p /tmp/stage");
    testfiles::Write("/tmp/stage/VelkUpgrade.tar.gz", std::string(70000, 'x'));
    // Starting at "/" lets the getcwd check catch a changed working directory.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_TRUE(UPDTChecksumFileWrite("/tmp/stage/VelkUpgrade.tar.gz"));
    char cwd[256];
    EXPECT_STREQ(getcwd(cwd, sizeof(cwd)), "/");
    std::string line = testfiles::Read("/tmp/stage/checksum.velk");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_NE(line.find(" 70000 VelkUpgrade.tar.gz "), std::string::npos) << line;
    EXPECT_EQ(VLIBCChecksumVerify("/tmp/stage"), 0);

    sandbox::TestSyslog().Clear();
    EXPECT_FALSE(UPDTChecksumFileWrite("/tmp/stage/missing"));
    EXPECT_TRUE(sandbox::TestSyslog().Has("updater: /tmp/stage/missing not exists!"))
        << sandbox::TestSyslog().Dump();
}

}  // namespace
