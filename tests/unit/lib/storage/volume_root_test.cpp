// The root folder of a volume's path, and the arguments both parsers refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/error_state.h"
#include "lib/storage/fs_path.h"
#include "tests/case_name.h"

namespace {

// Each parser refuses a null path and a null info pointer alike with -1.
TEST(VolumePathArguments, MissingArgumentIsABadParameter) {
    VOLUME_PATH_INFO info{};
    // The error state is reset first, so the VLIBC_ERR_BAD_PARAMETER read next must come from this
    // call.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathParse(nullptr, &info), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    // Only the return value is checked for a null info pointer; the error code is not.
    EXPECT_EQ(VolumePathParse("/volume1", nullptr), -1);

    VOLUME_ROOT_INFO root{};
    // The error state is reset again, so the code left by the first parser cannot satisfy this
    // check.
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VolumePathRootParse(nullptr, &root), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(VolumePathRootParse("/volume1", nullptr), -1);
}

// Here success is 0 and failure -1; root and type are checked only on success, which is why
// failing rows carry an empty root.
struct RootCase {
    const char* name;
    const char* path;
    int result;
    const char* root;
    int type;
};

void PrintTo(const RootCase& c, std::ostream* os) {
    *os << c.name;
}

class VolumeRoot : public testing::TestWithParam<RootCase> {};

TEST_P(VolumeRoot, FindsTheVolumesRootFolder) {
    const RootCase& c = GetParam();
    VOLUME_ROOT_INFO info{};
    // info starts zeroed, so a root that is left unwritten reads as the empty string.
    EXPECT_EQ(VolumePathRootParse(c.path, &info), c.result);
    if (c.result == 0) {
        EXPECT_STREQ(info.root, c.root);
        EXPECT_EQ(info.type, c.type);
    }
}

// For internal, Gluster and X volumes the root is the first path component, snapshot suffix
// included. For USB and SATA it also takes the second component, which must begin with usbshare or
// satashare. After satashare on a numbered volume only digits and '-' pass, while on "/volumeSATA"
// a trailing letter is cut, giving "/volumeSATA/satashare".
INSTANTIATE_TEST_SUITE_P(
    Paths, VolumeRoot,
    testing::Values(
        RootCase{.name = "Snapshot",
                 .path = "/volume1.snap_2/a/b",
                 .result = 0,
                 .root = "/volume1.snap_2",
                 .type = VOLUME_TYPE_INTERNAL},
        RootCase{.name = "Internal",
                 .path = "/volume1/a/b",
                 .result = 0,
                 .root = "/volume1",
                 .type = VOLUME_TYPE_INTERNAL},
        RootCase{.name = "InternalRoot",
                 .path = "/volume1",
                 .result = 0,
                 .root = "/volume1",
                 .type = VOLUME_TYPE_INTERNAL},
        RootCase{.name = "Gluster",
                 .path = "/volumeGluster3/brick",
                 .result = 0,
                 .root = "/volumeGluster3",
                 .type = VOLUME_TYPE_GLUSTER},
        RootCase{.name = "VolumeX",
                 .path = "/volumeX2/share",
                 .result = 0,
                 .root = "/volumeX2",
                 .type = VOLUME_TYPE_X},
        RootCase{.name = "UsbSharePartition",
                 .path = "/volumeUSB1/usbshare1-2/x",
                 .result = 0,
                 .root = "/volumeUSB1/usbshare1-2",
                 .type = VOLUME_TYPE_USB},
        RootCase{.name = "UsbShare",
                 .path = "/volumeUSB1/usbshare1/x",
                 .result = 0,
                 .root = "/volumeUSB1/usbshare1",
                 .type = VOLUME_TYPE_USB},
        RootCase{.name = "UsbShareWithLetters",
                 .path = "/volumeUSB1/usbshareABC",
                 .result = 0,
                 .root = "/volumeUSB1/usbshareABC",
                 .type = VOLUME_TYPE_USB},
        RootCase{.name = "UsbOtherFolder",
                 .path = "/volumeUSB1/other/x",
                 .result = -1,
                 .root = "",
                 .type = 0},
        RootCase{.name = "SataSharePartition",
                 .path = "/volumeSATA1/satashare2-3/x",
                 .result = 0,
                 .root = "/volumeSATA1/satashare2-3",
                 .type = VOLUME_TYPE_SATA},
        RootCase{.name = "SataShare",
                 .path = "/volumeSATA1/satashare/x",
                 .result = 0,
                 .root = "/volumeSATA1/satashare",
                 .type = VOLUME_TYPE_SATA},
        RootCase{.name = "SataShareWithLetter",
                 .path = "/volumeSATA1/satashareX/x",
                 .result = -1,
                 .root = "",
                 .type = 0},
        RootCase{.name = "SataWithoutNumber",
                 .path = "/volumeSATA/satashare4-5/x",
                 .result = 0,
                 .root = "/volumeSATA/satashare4-5",
                 .type = VOLUME_TYPE_SATA},
        RootCase{.name = "SataWithoutNumberShareWithLetter",
                 .path = "/volumeSATA/satashareZ",
                 .result = 0,
                 .root = "/volumeSATA/satashare",
                 .type = VOLUME_TYPE_SATA},
        RootCase{.name = "NotAVolume", .path = "/volumeabc/x", .result = -1, .root = "", .type = 0},
        RootCase{
            .name = "OutsideTheVolumes", .path = "/tmp/x", .result = -1, .root = "", .type = 0}),
    CaseName());

// An overlong second component does not fail the parse: it is cut to fit the fixed root field.
TEST(VolumeRootLong, SecondPartIsCutToTheRootField) {
    // 300 letters after "usbshare" make the root longer than the field the next checks measure.
    std::string path = "/volumeUSB1/usbshare" + std::string(300, 'a') + "/x";
    VOLUME_ROOT_INFO info{};
    ASSERT_EQ(VolumePathRootParse(path.c_str(), &info), 0);
    // The cut root fills every byte of the field but one, which holds the terminator.
    EXPECT_EQ(strlen(info.root), sizeof(info.root) - 1);
    // The 20-character prefix "/volumeUSB1/usbshare" survives the cut, so the text is cut only at
    // its end.
    EXPECT_EQ(std::string(info.root).substr(0, 20), "/volumeUSB1/usbshare");
    EXPECT_EQ(info.type, VOLUME_TYPE_USB);
}

}  // namespace
