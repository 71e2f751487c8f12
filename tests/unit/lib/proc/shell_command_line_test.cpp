// Command lines from a template and quoted words; a line that would be cut is
// refused with a log line.
#include "lib/proc/shell_quote.h"

#include <gtest/gtest.h>
#include <syslog.h>

#include "tests/sandbox/in_sandbox_main.h"

namespace {

TEST(ShellCommandLine, QuotesEachWordAndRefusesACutLine) {
    EXPECT_EQ(ShellCommandLine(1024, "/bin/mv -f %s/hda1.tgz %s/VelkUpgrade.tar.gz",
                               {"/volume1/upd@te", "/volume1"}),
              "/bin/mv -f /volume1/upd@te/hda1.tgz /volume1/VelkUpgrade.tar.gz");
    EXPECT_EQ(ShellCommandLine(1024, "/bin/rm -rf %s", {"/volume1/a b"}),
              "/bin/rm -rf '/volume1/a b'");
    EXPECT_EQ(ShellCommandLine(1024, "/bin/cp -f \"%s\" \"%s\"", {"/v/a", "/v/$(x)"}),
              "/bin/cp -f \"/v/a\" '/v/$(x)'");
    EXPECT_EQ(ShellCommandLine(13, "/bin/rm %s", {"/abc"}), "/bin/rm /abc");
    EXPECT_EQ(ShellCommandLine(13, "/bin/rm %s", {"/abcd"}), "");  // 14 bytes with the NUL
}

// The refusal is logged once, where it happens, with the template: the words
// may be anything.
TEST(ShellCommandLine, RefusalIsLoggedWithTheTemplateOnly) {
    sandbox::TestSyslog().Clear();
    EXPECT_EQ(ShellCommandLine(13, "/bin/rm %s", {"/$(secret)"}), "");
    EXPECT_EQ(
        sandbox::TestSyslog().SeverityOf(
            "shell_command_line: command line of 21 bytes refused, the limit is 13: [/bin/rm %s]"),
        LOG_ERR)
        << sandbox::TestSyslog().Dump();
    EXPECT_EQ(sandbox::TestSyslog().Lines().size(), 1u);
    EXPECT_FALSE(sandbox::TestSyslog().Contains("secret"));
}

}  // namespace
