/*
 * Tests ParseOptions, which fills UPDATER_SETTINGS and RunFlags from argv and returns either an
 * empty optional to go on or -1 to stop with status 255. It also tests FindArchiveFolder, which
 * sets work_dir from the folder of the program path. Parse builds each argv with the program path
 * first and the volume and language preset, so each test states only its own options. The cases
 * cover option order, field length limits, cut values and refused input.
 */
#include "updater/driver/options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/unit/start_up.h"
#include "updater/update/update_run.h"

namespace {

// ended holds ParseOptions' result: empty means carry on, and -1 means the command line was
// refused.
struct Parsed {
    UPDATER_SETTINGS settings{};
    RunFlags flags{};
    std::optional<int> ended;
};

Parsed Parse(std::vector<std::string> args, bool emmc = false) {
    Parsed p;
    snprintf(p.settings.volume, sizeof(p.settings.volume), "/volume1");
    snprintf(p.settings.language, sizeof(p.settings.language), "enu");
    p.settings.emmc_boot = emmc;
    // argv[0] is the program path, which ParseOptions copies into settings.program_path.
    args.insert(args.begin(), "/volume1/upd@te/updater");
    std::vector<char*> argv;
    // argv only points into the strings in args, which outlive it; the closing null makes argv
    // look as main would see it.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    p.ended = ParseOptions(static_cast<int>(args.size()), argv.data(), p.settings, p.flags);
    return p;
}

struct VolumeCase {
    const char* name;
    std::vector<std::string> args;
    bool emmc;
    const char* volume;
};

void PrintTo(const VolumeCase& c, std::ostream* os) {
    *os << c.name;
}

class GroupUpdateVolume : public testing::TestWithParam<VolumeCase> {};

// -g makes a group update and, on an eMMC boot, moves the volume to /tmp. A -v or -r given after
// it wins, one given before it loses, and without eMMC the preset /volume1 stays.
TEST_P(GroupUpdateVolume, LaterOptionsWin) {
    Parsed p = Parse(GetParam().args, GetParam().emmc);
    EXPECT_FALSE(p.ended);
    EXPECT_STREQ(p.settings.volume, GetParam().volume);
    EXPECT_TRUE(p.settings.group_update);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, GroupUpdateVolume,
    testing::Values(
        VolumeCase{.name = "GroupOnEmmc", .args = {"-g"}, .emmc = true, .volume = "/tmp"},
        VolumeCase{.name = "VolumeThenGroup",
                   .args = {"-v", "/volume2", "-g"},
                   .emmc = true,
                   .volume = "/tmp"},
        VolumeCase{.name = "GroupThenVolume",
                   .args = {"-g", "-v", "/volume2"},
                   .emmc = true,
                   .volume = "/volume2"},
        VolumeCase{.name = "GroupWithoutEmmc", .args = {"-g"}, .emmc = false, .volume = "/volume1"},
        VolumeCase{.name = "GroupThenSmallUpdate",
                   .args = {"-g", "-r", "/volume3"},
                   .emmc = true,
                   .volume = "/volume3"}),
    CaseName());

// A value that does not fit its field is refused, not cut; at the limit it is kept whole.
struct LongValueCase {
    const char* name;
    const char* option;
    size_t length;
    bool refused;
};

void PrintTo(const LongValueCase& c, std::ostream* os) {
    *os << c.name;
}

class LongValues : public testing::TestWithParam<LongValueCase> {};

// Values of 31 characters are kept whole and values of 32 are refused with -1, so each field holds
// 31 characters plus its terminator.
TEST_P(LongValues, AreRefusedPastTheirField) {
    const LongValueCase& c = GetParam();
    std::string value(c.length, 'v');  // "/vvv...": built so, GCC 12 misreads "/" + string
    value[0] = '/';
    Parsed p = Parse({c.option, value});
    if (c.refused) {
        EXPECT_EQ(p.ended, -1);
        return;
    }
    EXPECT_FALSE(p.ended);
    // -a writes recover_root, while -v, -r and -d all write the volume.
    const char* field = std::string(c.option) == "-a" ? p.flags.recover_root : p.settings.volume;
    EXPECT_EQ(field, value);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, LongValues,
    testing::Values(
        LongValueCase{.name = "Volume31", .option = "-v", .length = 31, .refused = false},
        LongValueCase{.name = "Volume32", .option = "-v", .length = 32, .refused = true},
        LongValueCase{.name = "SmallUpdate31", .option = "-r", .length = 31, .refused = false},
        LongValueCase{.name = "SmallUpdate32", .option = "-r", .length = 32, .refused = true},
        LongValueCase{.name = "OnDisk31", .option = "-d", .length = 31, .refused = false},
        LongValueCase{.name = "OnDisk40", .option = "-d", .length = 40, .refused = true},
        LongValueCase{.name = "RecoverRoot31", .option = "-a", .length = 31, .refused = false},
        LongValueCase{.name = "RecoverRoot32", .option = "-a", .length = 32, .refused = true}),
    CaseName());

// The language is part of a file path and the pre-check takes the folder of
// argv[0]: both keep their cuts.
TEST(Options, LanguageAndProgramPathAreCut) {
    // The language is cut to 7 characters, so english-long becomes english.
    Parsed p = Parse({"-l", "english-long"});
    EXPECT_STREQ(p.settings.language, "english");

    // An argv[0] of 1101 characters is kept as its first 1023.
    std::vector<std::string> args = {"/" + std::string(1100, 'p'), "-p"};
    std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
    Parsed long_path;
    EXPECT_FALSE(ParseOptions(2, argv.data(), long_path.settings, long_path.flags));
    EXPECT_EQ(std::string(long_path.settings.program_path), args[0].substr(0, 1023));
}

// The update's archive folder comes from argv[0]; one that does not fit is
// refused and leaves work_dir alone.
TEST(ArchiveFolder, FromTheProgramPathWhole) {
    // Sets up the program's settings as a start with -v /volume2 would.
    startup::With({"-v", "/volume2"});
    const std::unique_ptr<SettingsWriter> writer = ClaimSettingsWriter();
    ASSERT_TRUE(writer);
    EXPECT_FALSE(ClaimSettingsWriter()) << "a second writer while one lives";
    EXPECT_TRUE(FindArchiveFolder(*writer, "updater"));  // found through PATH
    EXPECT_STREQ(UpdaterSettings().work_dir, "/volume2/upd@te");

    // A folder of 255 characters fits work_dir; with /updater appended, it becomes the program
    // path.
    std::string fits(255, 'f');
    fits[0] = '/';
    EXPECT_TRUE(FindArchiveFolder(*writer, (fits + "/updater").c_str()));
    EXPECT_EQ(UpdaterSettings().work_dir, fits);

    std::string too_long(256, 'f');
    too_long[0] = '/';
    // A folder one character longer is refused, and work_dir keeps the folder from the previous
    // call.
    EXPECT_FALSE(FindArchiveFolder(*writer, (too_long + "/updater").c_str()));
    EXPECT_EQ(UpdaterSettings().work_dir, fits);
}

TEST(Options, EmptyLanguageKeepsTheDefault) {
    Parsed p = Parse({"-l", ""});
    EXPECT_STREQ(p.settings.language, "enu");
}

TEST(Options, FlagsAndModes) {
    // -d both sets ondisk_check and takes the volume, and -k post sets post_hook while leaving
    // pre_hook off.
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

    // A word after the options is ignored rather than refused.
    Parsed small = Parse({"-r", "/volume2", "word-that-is-ignored"});
    EXPECT_TRUE(small.settings.small_update);
    EXPECT_STREQ(small.settings.volume, "/volume2");
}

TEST(Options, RefusedOptionsEndWith255) {
    // Each of these ends the parse with -1: a -k value that is not a hook name, a -v with no
    // value, and an unknown option.
    EXPECT_EQ(Parse({"-k", "foo"}).ended, -1);
    EXPECT_EQ(Parse({"-v"}).ended, -1);
    EXPECT_EQ(Parse({"-Z"}).ended, -1);
}

}  // namespace
