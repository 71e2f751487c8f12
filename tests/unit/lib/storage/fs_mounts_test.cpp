// Mount points, file-system records and free space, over real mounts of the
// sandbox's loop devices, tmpfs and ramfs.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/storage/fs_info.h"
#include "lib/storage/fs_path.h"
#include "lib/sz_list.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/storage_test_util.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::TestSyslog;
using storagetest::Entries;
using storagetest::Mounts;

// SetUp mounts these in the order listed here, and FSPathEnum must report them in that order.
constexpr char kRwExt4[] = "/volume2";                 // /dev/sdv1, read-write
constexpr char kRoExt2[] = "/volume3";                 // /dev/sdv2, read-only
constexpr char kUsbShare[] = "/volumeUSB1/usbshare1";  // /dev/sdv3, read-write
constexpr char kTmpfs[] = "/volume4";
constexpr char kRamfs[] = "/volume5";  // a kind that is not reported

// Computes block size times the blocks available to unprivileged users. The figure is 0 when
// statfs fails, just as FSGetFSAvailSize gives 0 for a missing path.
uint64_t StatfsAvailable(const char* path) {
    struct statfs figures {};
    if (statfs(path, &figures) != 0) return 0;
    return static_cast<uint64_t>(figures.f_bsize) * figures.f_bavail;
}

class MountedVolumes : public testing::Test {
  protected:
    // Each assert stops the test at the first mount that fails and shows that mount's errno. The
    // tmpfs size of 1m is the total that RecordsOfRecognisedFileSystems expects.
    void SetUp() override {
        ASSERT_TRUE(mounts_.Add("/dev/sdv1", kRwExt4, "ext4")) << strerror(errno);
        ASSERT_TRUE(mounts_.Add("/dev/sdv2", kRoExt2, "ext2", MS_RDONLY)) << strerror(errno);
        ASSERT_TRUE(mounts_.Add("/dev/sdv3", kUsbShare, "ext4")) << strerror(errno);
        ASSERT_TRUE(mounts_.Add("tmpfs", kTmpfs, "tmpfs", 0, "size=1m")) << strerror(errno);
        ASSERT_TRUE(mounts_.Add("ramfs", kRamfs, "ramfs")) << strerror(errno);
    }

    // The mount points FSPathEnum lists for prefix and flags.
    static std::vector<std::string> Enum(const char* prefix, int flags) {
        SzList list;
        FS_PATH_FILTER filter{prefix, flags};
        // A return of 0 means the mount table was read.
        EXPECT_EQ(FSPathEnum(&filter, list.address()), 0);
        return Entries(list);
    }

    Mounts mounts_;
};

// The prefix is matched as the start of a string, so "/volume" also takes /volumeUSB1/usbshare1.
// Ramfs is listed here even though FSInfoGet refuses it.
TEST_F(MountedVolumes, ReadWriteVolumesInMountOrder) {
    // The sandbox's own /volume1 is mounted read-write before the test's mounts.
    EXPECT_EQ(Enum("/volume", FS_PATH_RW),
              (std::vector<std::string>{"/volume1", kRwExt4, kUsbShare, kTmpfs, kRamfs}));
    EXPECT_EQ(Enum("/volume", FS_PATH_RO), (std::vector<std::string>{kRoExt2}));
    EXPECT_EQ(Enum("/volume", FS_PATH_RW | FS_PATH_RO),
              (std::vector<std::string>{"/volume1", kRwExt4, kRoExt2, kUsbShare, kTmpfs, kRamfs}));
    // Flags of 0 list the matching mounts whatever their access.
    EXPECT_EQ(Enum("/volumeUSB", 0), (std::vector<std::string>{kUsbShare}));
}

// The entry added beforehand stays first, which shows that FSPathEnum appends to the list rather
// than replacing it. The root comes next as the first mount in the table.
TEST_F(MountedVolumes, NoFilterListsEveryMountAndTheListIsAppendedTo) {
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "earlier"), 0);
    ASSERT_EQ(FSPathEnum(nullptr, list.address()), 0);
    std::vector<std::string> all = Entries(list);
    EXPECT_EQ(all.front(), "earlier");
    EXPECT_EQ(all[1], "/");
    EXPECT_NE(std::find(all.begin(), all.end(), kRamfs), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "/proc"), all.end());
}

// Both a null list pointer and a pointer to a null list are refused, and the refusal is logged at
// debug priority only.
TEST(FSPathEnumArguments, MissingListIsRefusedAtDebugPriority) {
    TestSyslog().Clear();
    FS_PATH_FILTER filter{"/volume", FS_PATH_RW};
    EXPECT_EQ(FSPathEnum(&filter, nullptr), -1);
    VLIBCSzList* none = nullptr;
    EXPECT_EQ(FSPathEnum(&filter, &none), -1);
    EXPECT_EQ(TestSyslog().SeverityOf("fs_path_enum: bad parameter"), LOG_DEBUG)
        << TestSyslog().Dump();
}

// A union-file-system layer cannot be mounted here, so the child below puts a
// mount table of its own at /proc/mounts: it enters a private mount namespace
// and covers /proc with a tmpfs that holds the table (no file when table is
// null). What fn returns is its exit status.
int WithMountTable(const char* table, const std::function<int()>& fn) {
    return testfiles::InChild([&] {
        // Making / recursively private keeps the tmpfs laid over /proc from propagating into the
        // parent's mounts.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, "size=64k") != 0) {
            // This status lies outside the 0 and 1 that the tests' functions return, so a failed
            // setup cannot pass as a result.
            return 99;
        }
        // With a null table, /proc is left empty and /proc/mounts cannot be opened.
        if (table) testfiles::Write("/proc/mounts", table);
        return fn();
    });
}

// The two aufs lines carry both access modes, and /mnt/other lies outside the "/volume" prefix.
constexpr char kTableWithUnionLayer[] =
    "none /volume7 aufs rw,relatime 0 0\n"
    "/dev/sdv1 /volume2 ext4 rw,relatime 0 0\n"
    "/dev/sdv2 /volume3 ext2 ro,relatime 0 0\n"
    "none /volume8 aufs ro,relatime 0 0\n"
    "/dev/sdv3 /volumeUSB1/usbshare1 ext4 rw 0 0\n"
    "/dev/sdx1 /mnt/other ext4 rw 0 0\n";

TEST(FSPathEnumTable, UnionLayersAreLeftOut) {
    constexpr char kResult[] = "/tmp/fs-path-enum.result";
    for (int flags : {FS_PATH_RW, 0}) {
        // The list lives in the child, so the child writes it to a file, and /tmp is still shared
        // because only /proc was covered. Unlinking first keeps the previous flag pass's file from
        // satisfying the check.
        unlink(kResult);
        EXPECT_EQ(WithMountTable(kTableWithUnionLayer,
                                 [&] {
                                     SzList list;
                                     FS_PATH_FILTER filter{"/volume", flags};
                                     int result = FSPathEnum(&filter, list.address());
                                     std::string joined;
                                     for (const std::string& entry : Entries(list)) {
                                         joined += entry + "\n";
                                     }
                                     testfiles::Write(kResult, joined);
                                     return result;
                                 }),
                  0);
        // Both aufs layers are left out in both passes, even the read-write one. FS_PATH_RW also
        // drops the read-only /volume3.
        EXPECT_EQ(testfiles::Read(kResult), flags ? "/volume2\n/volumeUSB1/usbshare1\n"
                                                  : "/volume2\n/volume3\n/volumeUSB1/usbshare1\n");
    }
}

TEST(FSPathEnumTable, UnreadableTableFailsAtDebugPriority) {
    TestSyslog().Clear();
    EXPECT_EQ(WithMountTable(nullptr,
                             [] {
                                 SzList list;
                                 // The refusal is turned into exit status 0 so the parent can
                                 // check it.
                                 return FSPathEnum(nullptr, list.address()) == -1 ? 0 : 1;
                             }),
              0);
    EXPECT_EQ(TestSyslog().SeverityOf(
                  "fs_path_enum: Failed to open /proc/mounts, errno=No such file or directory"),
              LOG_DEBUG)
        << TestSyslog().Dump();
}

TEST_F(MountedVolumes, UnionLayerIsPassedOverForTheMountBelow) {
    // Passed over means the aufs line listed first at /volume2 is skipped for the ext4 line below
    // it. The second table, with only the aufs line, shows that a folder with nothing else mounted
    // is reported as not mounted.
    EXPECT_EQ(WithMountTable("none /volume2 aufs rw 0 0\n/dev/sdv1 /volume2 ext4 rw 0 0\n",
                             [] {
                                 FS_INFO info{};
                                 int found = FSInfoGet(kRwExt4, &info);
                                 return found == 1 && strcmp(info.device, "/dev/sdv1") == 0 ? 0 : 1;
                             }),
              0);
    EXPECT_EQ(WithMountTable("none /volume2 aufs rw 0 0\n",
                             [] {
                                 FS_INFO info{};
                                 return FSInfoGet(kRwExt4, &info);
                             }),
              0);
}

TEST_F(MountedVolumes, RecordsOfRecognisedFileSystems) {
    FS_INFO info{};
    ASSERT_EQ(FSInfoGet(kRwExt4, &info), 1);
    EXPECT_STREQ(info.mount_point, kRwExt4);
    EXPECT_STREQ(info.device, "/dev/sdv1");
    EXPECT_EQ(info.kind, FS_KIND_EXT4);
    EXPECT_EQ(info.access, FS_ACCESS_RW);
    EXPECT_EQ(info.available, StatfsAvailable(kRwExt4));
    EXPECT_GT(info.total, info.available);
    EXPECT_GT(info.total_inodes, 0u);
    EXPECT_LE(info.free_inodes, info.total_inodes);

    ASSERT_EQ(FSInfoGet(kRoExt2, &info), 1);
    EXPECT_STREQ(info.device, "/dev/sdv2");
    // Both ext2 and ext3 map to this single kind.
    EXPECT_EQ(info.kind, FS_KIND_EXT2_EXT3);  // known by its magic number
    EXPECT_EQ(info.access, FS_ACCESS_RO);

    ASSERT_EQ(FSInfoGet(kTmpfs, &info), 1);
    EXPECT_EQ(info.kind, FS_KIND_TMPFS);
    // The total equals the tmpfs size option, 1024 × 1024 bytes.
    EXPECT_EQ(info.total, 1024u * 1024u);
}

TEST_F(MountedVolumes, UnrecognisedKindOrPlainFolderIsNotMounted) {
    FS_INFO info{};
    // Filling the device field shows that a folder that is not found leaves the record as it was.
    strcpy(info.device, "untouched");
    EXPECT_EQ(FSInfoGet(kRamfs, &info), 0);
    EXPECT_STREQ(info.device, "untouched");
    mkdir("/tmp/plain", 0755);
    EXPECT_EQ(FSInfoGet("/tmp/plain", &info), 0);
    // The trailing slash keeps this from matching the /volume2 entry.
    EXPECT_EQ(FSInfoGet("/volume2/", &info), 0);  // compared exactly
}

// Two tmpfs mounts are stacked on one folder. The record comes from the earlier line of the table,
// first-tmpfs, even though the later mount is the one covering the folder.
TEST(FSInfoTwice, FirstMountOfAFolderWins) {
    Mounts mounts;
    ASSERT_TRUE(mounts.Add("first-tmpfs", "/tmp/twice", "tmpfs", 0, "size=1m"));
    ASSERT_TRUE(mounts.Add("second-tmpfs", "/tmp/twice", "tmpfs", 0, "size=2m"));
    FS_INFO info{};
    ASSERT_EQ(FSInfoGet("/tmp/twice", &info), 1);
    EXPECT_STREQ(info.device, "first-tmpfs");
}

TEST_F(MountedVolumes, AllRequestedFoldersInTheirSlots) {
    SzList wanted;
    for (const char* dir : {kRoExt2, "/tmp/nothing", kRamfs, kRwExt4}) {
        EXPECT_GE(VLIBCSzListAppend(wanted.address(), dir), 0);
    }
    std::vector<std::optional<FS_INFO>> records;
    // The result counts the folders found. Each requested folder keeps its slot in order, and the
    // slot is empty for a plain folder or an unreported kind.
    ASSERT_EQ(FSInfoGetAll(wanted.get(), &records), 2);
    ASSERT_EQ(records.size(), 4u);
    ASSERT_TRUE(records[0]);
    EXPECT_STREQ(records[0]->device, "/dev/sdv2");
    EXPECT_FALSE(records[1]);
    EXPECT_FALSE(records[2]);
    ASSERT_TRUE(records[3]);
    EXPECT_STREQ(records[3]->device, "/dev/sdv1");
}

TEST(FSInfoArguments, MissingArgumentsAreLogged) {
    TestSyslog().Clear();
    FS_INFO info{};
    EXPECT_EQ(FSInfoGet(nullptr, &info), -1);
    EXPECT_TRUE(TestSyslog().Has("fs_info_get: bad parameter")) << TestSyslog().Dump();
    std::vector<std::optional<FS_INFO>> records;
    EXPECT_EQ(FSInfoGetAll(nullptr, &records), -1);
    EXPECT_TRUE(TestSyslog().Has("fs_info_get_all: null input found in FSInfoGetAll()"))
        << TestSyslog().Dump();
}

TEST_F(MountedVolumes, AvailableSizeIsTheStatfsFigure) {
    mkdir("/volume2/share", 0755);
    // A subfolder gives the figure for the file system that holds it.
    EXPECT_EQ(FSGetFSAvailSize("/volume2/share"), StatfsAvailable(kRwExt4));
    EXPECT_EQ(FSGetFSAvailSize(kUsbShare), StatfsAvailable(kUsbShare));
    EXPECT_GT(FSGetFSAvailSize(kRwExt4), 0u);
    EXPECT_EQ(FSGetFSAvailSize("/no/such/path"), 0u);
}

TEST(FSAvailSizeArguments, MissingPathGivesZero) {
    TestSyslog().Clear();
    EXPECT_EQ(FSGetFSAvailSize(nullptr), 0u);
    // Only the text around the parenthesis is checked.
    EXPECT_TRUE(TestSyslog().Contains("fs_get_fs_avail_size(")) << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Contains(")bad parameter")) << TestSyslog().Dump();
}

}  // namespace
