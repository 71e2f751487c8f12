/*
 * Runs ParseOptions on argument lists built like a real command line, with the program path in
 * front, and checks the settings and flags it fills. Parse seeds the volume and the language, so a
 * test can tell which options change them and which leave the defaults. ended holds what
 * ParseOptions returns: empty when parsing succeeds, and -1 for refused input.
 */
#include "updater/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    UPDATER_SETTINGS settings{};
    RunFlags flags{};
    std::optional<int> ended;
};

// Each argv entry points into args, which lives until the call returns. A null entry closes argv,
// as in a real one.
Parsed Parse(std::vector<std::string> args, bool emmc = false) {
    Parsed p;
    snprintf(p.settings.volume, sizeof(p.settings.volume), "/volume1");
    snprintf(p.settings.language, sizeof(p.settings.language), "enu");
    p.settings.emmc_boot = emmc;
    args.insert(args.begin(), "/volume1/upd@te/updater");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    p.ended = ParseOptions(static_cast<int>(args.size()), argv.data(), p.settings, p.flags);
    return p;
}

struct VolumeCase {
    std::vector<std::string> args;
    bool emmc;
    const char* volume;
};

class GroupUpdateVolume : public testing::TestWithParam<VolumeCase> {};

// -g sets the volume to /tmp only on eMMC boot. A later -v or -r overrides it, and a -g after -v
// overrides that -v.
TEST_P(GroupUpdateVolume, LaterOptionsWin) {
    Parsed p = Parse(GetParam().args, GetParam().emmc);
    EXPECT_FALSE(p.ended);
    EXPECT_STREQ(p.settings.volume, GetParam().volume);
    EXPECT_TRUE(p.settings.group_update);
}

INSTANTIATE_TEST_SUITE_P(Orders, GroupUpdateVolume,
                         testing::Values(VolumeCase{{"-g"}, true, "/tmp"},
                                         VolumeCase{{"-v", "/volume2", "-g"}, true, "/tmp"},
                                         VolumeCase{{"-g", "-v", "/volume2"}, true, "/volume2"},
                                         VolumeCase{{"-g"}, false, "/volume1"},
                                         VolumeCase{{"-g", "-r", "/volume3"}, true, "/volume3"}));

// Volume and recovery-root values are cut to 31 characters. The language "english-long" is cut to
// its first 7 characters, "english".
TEST(Options, LongArgumentsAreCut) {
    std::string forty(40, 'v');
    Parsed p = Parse({"-v", forty, "-a", forty, "-l", "english-long"});
    EXPECT_EQ(std::string(p.settings.volume), forty.substr(0, 31));
    EXPECT_EQ(std::string(p.flags.recover_root), forty.substr(0, 31));
    EXPECT_STREQ(p.settings.language, "english");
}

TEST(Options, EmptyLanguageKeepsTheDefault) {
    // An empty -l value leaves the seeded "enu" in place.
    Parsed p = Parse({"-l", ""});
    EXPECT_STREQ(p.settings.language, "enu");
}

TEST(Options, FlagsAndModes) {
    Parsed p = Parse({"-x", "-s", "-i", "-p", "-k", "post", "-d", "/volume2/upd@te"});
    EXPECT_FALSE(p.ended);
    EXPECT_TRUE(p.flags.force_decompress);
    EXPECT_TRUE(p.flags.finish_with_s);
    EXPECT_TRUE(p.flags.recover_backup);
    EXPECT_TRUE(p.flags.precheck);
    EXPECT_TRUE(p.flags.post_hook);
    EXPECT_FALSE(p.flags.pre_hook);
    EXPECT_TRUE(p.flags.ondisk_check);
    EXPECT_STREQ(p.settings.volume, "/volume2/upd@te");
    EXPECT_STREQ(p.settings.program_path, "/volume1/upd@te/updater");

    // -r sets small_update along with the volume. A trailing word that is not an option is ignored
    // and does not end parsing.
    Parsed small = Parse({"-r", "/volume2", "word-that-is-ignored"});
    EXPECT_TRUE(small.settings.small_update);
    EXPECT_STREQ(small.settings.volume, "/volume2");
}

// Refused inputs are an unknown -k mode, -v with no value, and an unknown option.
TEST(Options, RefusedOptionsEndWith255) {
    EXPECT_EQ(Parse({"-k", "foo"}).ended, -1);
    EXPECT_EQ(Parse({"-v"}).ended, -1);
    EXPECT_EQ(Parse({"-Z"}).ended, -1);
}

}  // namespace
