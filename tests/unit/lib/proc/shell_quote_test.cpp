/*
 * Checks ShellQuote. Words made only of the path characters shown come back unchanged. Anything
 * else, the empty word included, is wrapped in single quotes, and each quote inside becomes '\''.
 */
#include "lib/proc/shell_quote.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellQuote, OrdinaryPathsStandAsTheyAre) {
    EXPECT_EQ(ShellQuote("/volume1/upd@te/hda1.tgz"), "/volume1/upd@te/hda1.tgz");
    EXPECT_EQ(ShellQuote("a-b_c.d:e,f=g+h%i"), "a-b_c.d:e,f=g+h%i");
}

TEST(ShellQuote, AnythingElseIsSingleQuoted) {
    EXPECT_EQ(ShellQuote(""), "''");
    EXPECT_EQ(ShellQuote("two words"), "'two words'");
    EXPECT_EQ(ShellQuote("x; rm -rf /"), "'x; rm -rf /'");
    EXPECT_EQ(ShellQuote("$(reboot)"), "'$(reboot)'");
    EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
}

}  // namespace
