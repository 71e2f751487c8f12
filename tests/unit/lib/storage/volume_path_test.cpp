#include <gtest/gtest.h>
#include <syslog.h>

#include <cstring>
#include <string>

#include "lib/error_state.h"
#include "lib/storage/fs_path.h"
#include "tests/sandbox/in_sandbox_main.h"

namespace {

using sandbox::TestSyslog;

struct ParseCase {
    const char* path;
    int result;
    int number;
    int type;
};

class VolumePath : public testing::TestWithParam<ParseCase> {};

TEST_P(VolumePath, ClassifiesByTheFirstMatchingPrefix) {
    const ParseCase& c = GetParam();
    TestSyslog().Clear();
    VOLUME_PATH_INFO info{-7, -7};
    EXPECT_EQ(VolumePathParse(c.path, &info), c.result);
    if (c.result == 1) {
        EXPECT_EQ(info.number, c.number);
        EXPECT_EQ(info.type, c.type);
    } else {
        EXPECT_EQ(TestSyslog().SeverityOf(
                      std::string("volume_path_parse: NOT supported volume path: ") + c.path),
                  LOG_DEBUG)
            << TestSyslog().Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VolumePath,
    testing::Values(ParseCase{"/volume1", 1, 1, VOLUME_TYPE_INTERNAL},
                    ParseCase{"/volume1/data", 1, 1, VOLUME_TYPE_INTERNAL},
                    ParseCase{"/volume12/", 1, 12, VOLUME_TYPE_INTERNAL},
                    ParseCase{"/volume", 1, 0, VOLUME_TYPE_INTERNAL},
                    ParseCase{"/volumeabc", 0, 0, 0}, ParseCase{"/vol1", 0, 0, 0},
                    ParseCase{"/volume1abc", 0, 0, 0}, ParseCase{"volume1", 0, 0, 0},
                    ParseCase{"", 0, 0, 0}, ParseCase{"/volumeX2", 1, 2, VOLUME_TYPE_X},
                    ParseCase{"/volumeX2/share", 1, 2, VOLUME_TYPE_X},
                    // "/volumeX" decides: the path is not tried as "/volume" again.
                    ParseCase{"/volumeXa", 0, 0, 0},
                    ParseCase{"/volumeUSB1/x", 1, 1, VOLUME_TYPE_USB},
                    ParseCase{"/volumeUSB3anything", 1, 3, VOLUME_TYPE_USB},
                    ParseCase{"/volumeUSBabc", 1, 0, VOLUME_TYPE_USB},
                    ParseCase{"/volumeSATA2/satashare", 1, 2, VOLUME_TYPE_SATA},
                    ParseCase{"/volumeGluster5", 1, 5, VOLUME_TYPE_GLUSTER},
                    ParseCase{"/volume99999999999999999999", 1, 2147483647, VOLUME_TYPE_INTERNAL}));

TEST(VolumePathArguments, MissingArgumentIsABadParameter) {
    VOLUME_PATH_INFO info{};
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(VolumePathParse("/volume1", nullptr), -1);

    VOLUME_ROOT_INFO root{};
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathRootParse(nullptr, &root), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(VolumePathRootParse("/volume1", nullptr), -1);
}

struct RootCase {
    const char* path;
    int result;
    const char* root;
    int type;
};

class VolumeRoot : public testing::TestWithParam<RootCase> {};

TEST_P(VolumeRoot, FindsTheVolumesRootFolder) {
    const RootCase& c = GetParam();
    VOLUME_ROOT_INFO info{};
    EXPECT_EQ(VolumePathRootParse(c.path, &info), c.result);
    if (c.result == 0) {
        EXPECT_STREQ(info.root, c.root);
        EXPECT_EQ(info.type, c.type);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, VolumeRoot,
    testing::Values(
        RootCase{"/volume1.snap_2/a/b", 0, "/volume1.snap_2", VOLUME_TYPE_INTERNAL},
        RootCase{"/volume1/a/b", 0, "/volume1", VOLUME_TYPE_INTERNAL},
        RootCase{"/volume1", 0, "/volume1", VOLUME_TYPE_INTERNAL},
        RootCase{"/volumeGluster3/brick", 0, "/volumeGluster3", VOLUME_TYPE_GLUSTER},
        RootCase{"/volumeX2/share", 0, "/volumeX2", VOLUME_TYPE_X},
        RootCase{"/volumeUSB1/usbshare1-2/x", 0, "/volumeUSB1/usbshare1-2", VOLUME_TYPE_USB},
        RootCase{"/volumeUSB1/usbshare1/x", 0, "/volumeUSB1/usbshare1", VOLUME_TYPE_USB},
        RootCase{"/volumeUSB1/usbshareABC", 0, "/volumeUSB1/usbshareABC", VOLUME_TYPE_USB},
        RootCase{"/volumeUSB1/other/x", -1, "", 0},
        RootCase{"/volumeSATA1/satashare2-3/x", 0, "/volumeSATA1/satashare2-3", VOLUME_TYPE_SATA},
        RootCase{"/volumeSATA1/satashare/x", 0, "/volumeSATA1/satashare", VOLUME_TYPE_SATA},
        RootCase{"/volumeSATA1/satashareX/x", -1, "", 0},
        RootCase{"/volumeSATA/satashare4-5/x", 0, "/volumeSATA/satashare4-5", VOLUME_TYPE_SATA},
        RootCase{"/volumeSATA/satashareZ", 0, "/volumeSATA/satashare", VOLUME_TYPE_SATA},
        RootCase{"/volumeabc/x", -1, "", 0}, RootCase{"/tmp/x", -1, "", 0}));

TEST(VolumeRootLong, SecondPartIsCutToTheRootField) {
    std::string path = "/volumeUSB1/usbshare" + std::string(300, 'a') + "/x";
    VOLUME_ROOT_INFO info{};
    ASSERT_EQ(VolumePathRootParse(path.c_str(), &info), 0);
    EXPECT_EQ(strlen(info.root), sizeof(info.root) - 1);
    EXPECT_EQ(std::string(info.root).substr(0, 20), "/volumeUSB1/usbshare");
    EXPECT_EQ(info.type, VOLUME_TYPE_USB);
}

}  // namespace
