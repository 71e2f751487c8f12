// The kind and number of a volume from a path; a path of no volume is logged.
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>

#include "lib/storage/fs_path.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"

namespace {

using sandbox::TestSyslog;

struct ParseCase {
    const char* name;
    const char* path;
    int result;
    int number;
    int type;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class VolumePath : public testing::TestWithParam<ParseCase> {};

// Each case clears the captured syslog first, so the debug line looked for on failure can only
// come from this case's own parse.
TEST_P(VolumePath, ClassifiesByTheFirstMatchingPrefix) {
    const ParseCase& c = GetParam();
    TestSyslog().Clear();
    // Both fields start at -7, which no expected number in the table equals, so a success that
    // leaves a field unwritten fails its check.
    VOLUME_PATH_INFO info{-7, -7};
    // Success is 1 and refusal is 0 here, unlike VolumePathRootParse, which uses 0 and -1.
    EXPECT_EQ(VolumePathParse(c.path, &info), c.result);
    // Number and type are compared only on success; after a refusal their contents are not part of
    // the contract checked here.
    if (c.result == 1) {
        EXPECT_EQ(info.number, c.number);
        EXPECT_EQ(info.type, c.type);
    } else {
        // A refused path must leave exactly this message at LOG_DEBUG, with the path appended
        // verbatim; Dump prints every captured line when the check fails.
        EXPECT_EQ(TestSyslog().SeverityOf(
                      std::string("volume_path_parse: NOT supported volume path: ") + c.path),
                  LOG_DEBUG)
            << TestSyslog().Dump();
    }
}

// The cases show the rules: a bare "/volume" gives number 0; letters after the number refuse
// internal and X paths but not USB ones; once "/volumeX" matches, the path is not tried as
// "/volume" again; and an overlong number saturates at 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumePath,
    testing::Values(
        ParseCase{.name = "Volume1",
                  .path = "/volume1",
                  .result = 1,
                  .number = 1,
                  .type = VOLUME_TYPE_INTERNAL},
        ParseCase{.name = "FolderOnVolume1",
                  .path = "/volume1/data",
                  .result = 1,
                  .number = 1,
                  .type = VOLUME_TYPE_INTERNAL},
        ParseCase{.name = "Volume12",
                  .path = "/volume12/",
                  .result = 1,
                  .number = 12,
                  .type = VOLUME_TYPE_INTERNAL},
        ParseCase{.name = "VolumeWithoutNumber",
                  .path = "/volume",
                  .result = 1,
                  .number = 0,
                  .type = VOLUME_TYPE_INTERNAL},
        ParseCase{
            .name = "VolumeWithLetters", .path = "/volumeabc", .result = 0, .number = 0, .type = 0},
        ParseCase{.name = "ShortPrefix", .path = "/vol1", .result = 0, .number = 0, .type = 0},
        ParseCase{.name = "NumberFollowedByLetters",
                  .path = "/volume1abc",
                  .result = 0,
                  .number = 0,
                  .type = 0},
        ParseCase{.name = "RelativePath", .path = "volume1", .result = 0, .number = 0, .type = 0},
        ParseCase{.name = "Empty", .path = "", .result = 0, .number = 0, .type = 0},
        ParseCase{.name = "VolumeX",
                  .path = "/volumeX2",
                  .result = 1,
                  .number = 2,
                  .type = VOLUME_TYPE_X},
        ParseCase{.name = "FolderOnVolumeX",
                  .path = "/volumeX2/share",
                  .result = 1,
                  .number = 2,
                  .type = VOLUME_TYPE_X},
        // "/volumeX" decides: the path is not tried as "/volume" again.
        ParseCase{
            .name = "VolumeXWithLetters", .path = "/volumeXa", .result = 0, .number = 0, .type = 0},
        ParseCase{.name = "Usb",
                  .path = "/volumeUSB1/x",
                  .result = 1,
                  .number = 1,
                  .type = VOLUME_TYPE_USB},
        ParseCase{.name = "UsbNumberFollowedByLetters",
                  .path = "/volumeUSB3anything",
                  .result = 1,
                  .number = 3,
                  .type = VOLUME_TYPE_USB},
        ParseCase{.name = "UsbWithoutNumber",
                  .path = "/volumeUSBabc",
                  .result = 1,
                  .number = 0,
                  .type = VOLUME_TYPE_USB},
        ParseCase{.name = "Sata",
                  .path = "/volumeSATA2/satashare",
                  .result = 1,
                  .number = 2,
                  .type = VOLUME_TYPE_SATA},
        ParseCase{.name = "Gluster",
                  .path = "/volumeGluster5",
                  .result = 1,
                  .number = 5,
                  .type = VOLUME_TYPE_GLUSTER},
        ParseCase{.name = "NumberBeyondAnInt",
                  .path = "/volume99999999999999999999",
                  .result = 1,
                  .number = 2147483647,
                  .type = VOLUME_TYPE_INTERNAL}),
    CaseName());

}  // namespace
