// The volume table and the volume lists built on it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <syslog.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/error_state.h"
#include "lib/storage/fs_info.h"
#include "lib/storage/fs_path.h"
#include "lib/storage/vol_info.h"
#include "lib/storage/volume_table.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/storage_test_util.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::TestSyslog;
using storagetest::Mounts;

// The folder is made first so the table file, which lives under /run/velkstorage, can be written.
void WriteTable(const std::string& text) {
    std::filesystem::create_directories("/run/velkstorage");
    testfiles::Write(kVolumeTablePath, text);
}

// Walks the list through next, from the head, so the vector keeps the order in which the
// enumerator linked the rows.
std::vector<const VOL_TAB*> Rows(const VolTabList& rows) {
    std::vector<const VOL_TAB*> out;
    for (const VOL_TAB* row = rows.get(); row; row = row->next) out.push_back(row);
    return out;
}

std::vector<std::string> Devices(const VolTabList& rows) {
    std::vector<std::string> out;
    for (const VOL_TAB* row : Rows(rows)) out.emplace_back(row->device);
    return out;
}

// Removing /run/velkstorage before and after each test means every test starts without a table,
// which MissingTableGivesNoRows relies on.
class VolumeTable : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::remove_all("/run/velkstorage");
        TestSyslog().Clear();
    }
    void TearDown() override { std::filesystem::remove_all("/run/velkstorage"); }
};

// Rows are read top to bottom and each is put at the head, so the last line comes first. Tabs,
// runs of spaces, leading blanks and a missing final newline are all accepted.
TEST_F(VolumeTable, RowsComeNewestFirstWithTheirCodes) {
    WriteTable(
        "/dev/md2 /volume2 normal none loc-internal cnr-internal\n"
        "/dev/md1 /volume1 crashed building loc-eunit cnr-eunit\n"
        " \t/dev/sdq1\t/volumeUSB1/usbshare1   ok idle loc-usb  cnr-cross \n"
        "/dev/sdr1 /volumeSATA1/satashare normal none loc-esata cnr-whatever\n"
        "/dev/md4 /volume4 normal none loc-internal cnr-internal");  // no final newline
    VolTabList rows;
    // With no filter and no filter data, every well-formed row is kept.
    ASSERT_EQ(VolumeTableEnum(&rows, nullptr, nullptr), 0);
    EXPECT_EQ(Devices(rows), (std::vector<std::string>{"/dev/md4", "/dev/sdr1", "/dev/sdq1",
                                                       "/dev/md1", "/dev/md2"}));
    std::vector<const VOL_TAB*> row = Rows(rows);
    ASSERT_EQ(row.size(), 5u);
    // Index 3 is the second line of the file, because the list is in reverse order.
    EXPECT_STREQ(row[3]->mount_point, "/volume1");
    EXPECT_EQ(row[3]->status, VOL_STATUS_CRASHED);
    EXPECT_EQ(row[3]->task, VOL_TASK_BUILDING);
    EXPECT_EQ(row[3]->location, VOL_LOCATION_EUNIT);
    EXPECT_EQ(row[3]->container, VOL_CONTAINER_EUNIT);
    // Index 2 is the line written with tabs and extra spaces; "ok" and "idle" read as the normal
    // status and no task.
    EXPECT_STREQ(row[2]->mount_point, "/volumeUSB1/usbshare1");
    EXPECT_EQ(row[2]->status, VOL_STATUS_NORMAL);
    EXPECT_EQ(row[2]->task, VOL_TASK_NONE);
    EXPECT_EQ(row[2]->location, VOL_LOCATION_USB);
    EXPECT_EQ(row[2]->container, VOL_CONTAINER_CROSS);
    EXPECT_EQ(row[1]->location, VOL_LOCATION_ESATA);
    // An unknown container word such as "cnr-whatever" maps to VOL_CONTAINER_OTHER rather than
    // rejecting the row.
    EXPECT_EQ(row[1]->container, VOL_CONTAINER_OTHER);
    EXPECT_EQ(row[4]->container, VOL_CONTAINER_INTERNAL);
    EXPECT_EQ(row[4]->location, VOL_LOCATION_INTERNAL);
}

// Rows with five or seven columns, an empty line and an unknown location are each skipped. The
// call still returns 0, but it leaves VLIBC_ERR_VOLUME_TABLE in the error state.
TEST_F(VolumeTable, MalformedRowsAreSkippedWithDebugLines) {
    WriteTable(
        "/dev/md1 /volume1 normal none loc-internal\n"
        "/dev/md2 /volume2 normal none loc-internal cnr-internal extra\n"
        "/dev/md3 /volume3 normal none loc-moon cnr-internal\n"
        "\n"
        "/dev/md5 /volume5 normal none loc-internal cnr-internal\n");
    VolTabList rows;
    ASSERT_EQ(VolumeTableEnum(&rows, nullptr, nullptr), 0);
    EXPECT_EQ(Devices(rows), (std::vector<std::string>{"/dev/md5"}));
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_VOLUME_TABLE);
    for (const char* line :
         {"volume_table_enum: Wrong volume table row format [/dev/md1 /volume1 normal none "
          "loc-internal]",
          "volume_table_enum: Wrong volume table row format [/dev/md2 /volume2 normal none "
          "loc-internal cnr-internal extra]",
          "volume_table_enum: Wrong volume table row format []",
          "volume_table_enum: Invalid location [loc-moon] in volumetab column",
          "volume_table_enum: Fail to parse volume table column from [/dev/md3 /volume3 normal "
          "none loc-moon cnr-internal]"}) {
        // A bad location logs two lines: one for the column and one for the whole row.
        EXPECT_EQ(TestSyslog().SeverityOf(line), LOG_DEBUG) << line << "\n" << TestSyslog().Dump();
    }
}

TEST_F(VolumeTable, LongFieldsAreCutAndLongLinesStayOneRow) {
    std::string device(300, 'd');
    // The 1500-character device makes one line longer than a single read piece, so the line must
    // be joined before it is split.
    std::string huge(1500, 'h');  // longer than a line piece of the reader
    WriteTable("/dev/" + device + " /volume1 normal none loc-internal cnr-internal\n" + huge +
               " /volume2 normal none loc-internal cnr-internal\n"
               "/dev/md3 /volume3 normal none loc-internal cnr-internal\n");
    VolTabList rows;
    ASSERT_EQ(VolumeTableEnum(&rows, nullptr, nullptr), 0);
    std::vector<const VOL_TAB*> row = Rows(rows);
    // Three rows show that the tail of the long line does not become a row of its own.
    ASSERT_EQ(row.size(), 3u);
    EXPECT_STREQ(row[0]->device, "/dev/md3");
    // Index 1 is the middle line; its device is cut to 127 characters, while the columns after it
    // are still read.
    EXPECT_EQ(std::string(row[1]->device), huge.substr(0, 127));
    EXPECT_STREQ(row[1]->mount_point, "/volume2");
    EXPECT_EQ(std::string(row[2]->device), ("/dev/" + device).substr(0, 127));
}

// A missing table is not an error: the call succeeds, leaves the list empty and logs nothing.
TEST_F(VolumeTable, MissingTableGivesNoRows) {
    VolTabList rows;
    ASSERT_EQ(VolumeTableEnum(&rows, nullptr, nullptr), 0);
    EXPECT_FALSE(rows);
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
}

TEST_F(VolumeTable, UnreadableTableFails) {
    // A folder at the table's path makes the open fail, so the call returns -1 and logs the path
    // at LOG_DEBUG.
    std::filesystem::create_directories(kVolumeTablePath);  // a folder cannot be read as lines
    VolTabList rows;
    EXPECT_EQ(VolumeTableEnum(&rows, nullptr, nullptr), -1);
    EXPECT_EQ(
        TestSyslog().SeverityOf("volume_table_enum: Fail to open [/run/velkstorage/volumetab]"),
        LOG_DEBUG)
        << TestSyslog().Dump();
}

// Only a null list pointer is refused; null filter and data are allowed, as the tests above show.
TEST_F(VolumeTable, MissingRowsArgumentIsABadParameter) {
    EXPECT_EQ(VolumeTableEnum(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_TRUE(TestSyslog().Has("volume_table_enum: Bad parameters")) << TestSyslog().Dump();
}

// Read top to bottom and linked head first, these rows come out as md3, md2, sdq1, md1.
constexpr char kFourRows[] =
    "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
    "/dev/sdq1 /volumeUSB1/usbshare1 normal none loc-usb cnr-cross\n"
    "/dev/md2 /volume2 normal none loc-eunit cnr-eunit\n"
    "/dev/md3 /volume3 normal none loc-internal cnr-internal\n";

// Gives the verdict data points at for the row of /dev/md2 and keeps every other row.
int VerdictAtMd2(const VOL_TAB* row, void* data) {
    // data is read only for the /dev/md2 row, so the other rows never touch it.
    return std::string(row->device) == "/dev/md2" ? *static_cast<int*>(data) : VOL_TAB_KEEP;
}

// /dev/md2 is the third row read. DROP leaves it out and keeps the rest; KEEP_STOP keeps it, and
// /dev/md3 is never read; ABORT fails the call with an empty list; the unknown verdict 7 acts like
// KEEP.
TEST_F(VolumeTable, FilterVerdicts) {
    WriteTable(kFourRows);
    struct Case {
        int verdict;
        int result;
        std::vector<std::string> devices;
    };
    for (const Case& c : {Case{VOL_TAB_DROP, 0, {"/dev/md3", "/dev/sdq1", "/dev/md1"}},
                          Case{VOL_TAB_KEEP_STOP, 0, {"/dev/md2", "/dev/sdq1", "/dev/md1"}},
                          Case{VOL_TAB_ABORT, -1, {}},
                          Case{7, 0, {"/dev/md3", "/dev/md2", "/dev/sdq1", "/dev/md1"}}}) {
        // The verdict is copied into a local int because the filter reads it through a non-const
        // void pointer.
        int verdict = c.verdict;
        // A fresh list for each verdict keeps one case's rows out of the next.
        VolTabList rows;
        EXPECT_EQ(VolumeTableEnum(&rows, VerdictAtMd2, &verdict), c.result) << c.verdict;
        EXPECT_EQ(Devices(rows), c.devices) << c.verdict;
    }
}

TEST_F(VolumeTable, LocationFilterKeepsTheMasksLocations) {
    WriteTable(kFourRows);
    VolTabList rows;
    // /dev/md2 is the eunit row and /dev/sdq1 the USB row; the two internal rows fall outside the
    // mask.
    int mask = VOL_LOCATION_USB | VOL_LOCATION_EUNIT;
    ASSERT_EQ(VolumeTableEnum(&rows, VolumeTableLocationFilter, &mask), 0);
    EXPECT_EQ(Devices(rows), (std::vector<std::string>{"/dev/md2", "/dev/sdq1"}));
    // The same list is filled again. With no mask, every row is dropped and the call still returns
    // 0, and none of the earlier rows remain.
    ASSERT_EQ(VolumeTableEnum(&rows, VolumeTableLocationFilter, nullptr), 0);
    EXPECT_FALSE(rows);
    // A null row aborts the filter rather than dereferencing it.
    EXPECT_EQ(VolumeTableLocationFilter(nullptr, &mask), VOL_TAB_ABORT);
}

// VOL_INFO lists over real mounts: /volume1 is the sandbox's own volume,
// /volume2 the ext4 device, /volume3 the ext2 device read-only.
class VolumeInfo : public VolumeTable {
  protected:
    void SetUp() override {
        VolumeTable::SetUp();
        // Each mount must succeed, and errno is printed if one does not; Mounts holds them until
        // TearDown undoes them.
        ASSERT_TRUE(mounts_.Add("/dev/sdv1", "/volume2", "ext4")) << strerror(errno);
        ASSERT_TRUE(mounts_.Add("/dev/sdv2", "/volume3", "ext2", MS_RDONLY)) << strerror(errno);
        ASSERT_TRUE(mounts_.Add("/dev/sdv3", "/volumeUSB1/usbshare1", "ext4")) << strerror(errno);
    }
    void TearDown() override {
        // The brick folders sit on mounted volumes, so they are removed before UnmountAll takes
        // those volumes away.
        std::filesystem::remove_all("/volume2/gv0@brick");
        std::filesystem::remove_all("/volumeUSB1/usbshare1/x@brick");
        mounts_.UnmountAll();
        // The cluster files written by MakeGlusterNode are removed so no later test sees a storage
        // node.
        std::filesystem::remove_all("/etc/velkinfo.conf");
        std::filesystem::remove_all("/var/packages");
        VolumeTable::TearDown();
    }

    static std::vector<int> Numbers(const VolInfoList& list) {
        std::vector<int> out;
        for (const VOL_INFO* info = list.get(); info; info = info->next)
            out.push_back(info->number);
        return out;
    }
    static std::vector<std::string> Devices(const VolInfoList& list) {
        std::vector<std::string> out;
        for (const VOL_INFO* info = list.get(); info; info = info->next)
            out.emplace_back(info->device);
        return out;
    }
    // Returns null when no entry has this device, which the brick tests use to show a volume was
    // left out.
    static const VOL_INFO* Find(const VolInfoList& list, const char* device) {
        for (const VOL_INFO* info = list.get(); info; info = info->next) {
            if (std::string(info->device) == device) return info;
        }
        return nullptr;
    }

    Mounts mounts_;
};

// md1 and md1b share /volume1, /volume6 is never mounted, and /dev/sdv3 is the only USB row.
constexpr char kVolumes[] =
    "/dev/sdv1 /volume2 normal none loc-internal cnr-internal\n"
    "/dev/md1 /volume1 normal none loc-internal cnr-internal\n"
    "/dev/sdv3 /volumeUSB1/usbshare1 normal none loc-usb cnr-cross\n"
    "/dev/sdv2 /volume3 normal none loc-eunit cnr-eunit\n"
    "/dev/md6 /volume6 normal none loc-internal cnr-internal\n"
    "/dev/md1b /volume1 normal none loc-internal cnr-cross\n";

// The internal list leaves out the USB row but keeps the eunit one. It sorts by volume number, and
// the tie between md1 and md1b keeps their top-to-bottom order from the table.
TEST_F(VolumeInfo, InternalVolumesBySteadyNumberOrder) {
    WriteTable(kVolumes);
    VolInfoList list = VolumeMountVolInfoEnum(0, 0);
    EXPECT_EQ(Numbers(list), (std::vector<int>{1, 1, 2, 3, 6}));
    EXPECT_EQ(Devices(list), (std::vector<std::string>{"/dev/md1", "/dev/md1b", "/dev/sdv1",
                                                       "/dev/sdv2", "/dev/md6"}));

    const VOL_INFO* rw = Find(list, "/dev/sdv1");
    ASSERT_TRUE(rw);
    EXPECT_EQ(rw->type, VOLUME_TYPE_INTERNAL);
    EXPECT_EQ(rw->container, VOL_CONTAINER_INTERNAL);
    EXPECT_EQ(rw->fs_kind, FS_KIND_EXT4);
    EXPECT_EQ(rw->mounted, 1);
    EXPECT_STREQ(rw->mount_point, "/volume2");
    // The free size is the one FSGetFSAvailSize reports for the mount point, so the two must
    // agree.
    EXPECT_EQ(rw->available, FSGetFSAvailSize("/volume2"));
    EXPECT_GT(rw->total, rw->available);
    EXPECT_EQ(rw->writable, 1);

    const VOL_INFO* ro = Find(list, "/dev/sdv2");
    ASSERT_TRUE(ro);
    EXPECT_EQ(ro->mounted, 1);
    EXPECT_EQ(ro->fs_kind, FS_KIND_EXT2_EXT3);
    EXPECT_EQ(ro->writable, 0);

    // A table row with no mount still appears: it is unmounted, has fs kind -1, zero sizes and is
    // not writable.
    const VOL_INFO* absent = Find(list, "/dev/md6");
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->mounted, 0);
    EXPECT_EQ(absent->fs_kind, -1);
    EXPECT_EQ(absent->available, 0u);
    EXPECT_EQ(absent->total, 0u);
    EXPECT_EQ(absent->writable, 0);

    // A first argument of 1 shrinks this list to a single entry.
    EXPECT_EQ(Numbers(VolumeMountVolInfoEnum(1, 0)).size(), 1u);
}

// A crashed status makes a read-write mount read as not writable.
TEST_F(VolumeInfo, CrashedVolumeIsNotWritable) {
    WriteTable("/dev/sdv1 /volume2 crashed none loc-internal cnr-internal\n");
    VolInfoList list = VolumeMountVolInfoEnum(0, 0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->mounted, 1);
    EXPECT_EQ(list->writable, 0);
}

TEST_F(VolumeInfo, MasksChooseTheLocations) {
    WriteTable(kVolumes);
    EXPECT_EQ(Devices(VolumeMountVolAllEnum(0, VOL_LOCATION_USB, 0)),
              (std::vector<std::string>{"/dev/sdv3"}));
    // A location mask of 0 gives the same entries as the internal list.
    EXPECT_EQ(Devices(VolumeMountVolAllEnum(0, 0, 0)), Devices(VolumeMountVolInfoEnum(0, 0)));
    // With the internal bit the eunit volume is included as well, and the USB volume follows the
    // sorted internal ones instead of sorting by its number 1.
    EXPECT_EQ(Devices(VolumeMountVolAllEnum(0, VOL_LOCATION_INTERNAL | VOL_LOCATION_USB, 0)),
              (std::vector<std::string>{"/dev/md1", "/dev/md1b", "/dev/sdv1", "/dev/sdv2",
                                        "/dev/md6", "/dev/sdv3"}));
    VolInfoList usb = VolumeMountVolAllEnum(0, VOL_LOCATION_USB | VOL_LOCATION_ESATA, 0);
    ASSERT_TRUE(usb);
    // The number 1 and the USB type come from parsing the mount point "/volumeUSB1/usbshare1".
    EXPECT_EQ(usb->type, VOLUME_TYPE_USB);
    EXPECT_EQ(usb->number, 1);
    EXPECT_EQ(usb->mounted, 1);
}

// A single mount point that VolumePathParse refuses fails the whole list. The call returns no
// list, sets VLIBC_ERR_VOLUME_INFO and logs one line at each of the two levels.
TEST_F(VolumeInfo, MountPointThatIsNoVolumePathFailsTheList) {
    WriteTable(
        "/dev/sdv1 /volume2 normal none loc-internal cnr-internal\n"
        "/dev/md9 /mnt/elsewhere normal none loc-internal cnr-internal\n");
    EXPECT_FALSE(VolumeMountVolInfoEnum(0, 0));
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_VOLUME_INFO);
    EXPECT_TRUE(TestSyslog().Has(
        "vol_info_list_get_by_vol_tab: Failed to parse volume path: /mnt/elsewhere"))
        << TestSyslog().Dump();
    EXPECT_TRUE(
        TestSyslog().Has("volume_mount_vol_info_enum: Fail to get vol info list by vol tab list"))
        << TestSyslog().Dump();
}

// A storage node of the cluster file system whose /volume2 holds a brick.
void MakeGlusterNode(const std::string& role) {
    // Joining the cluster is read from this flag; the value "no" later turns the node check off.
    testfiles::Write("/etc/velkinfo.conf", "join_kos_cms=\"YES\"\n");
    std::filesystem::create_directories("/var/packages/Trellis/etc");
    // The role number decides whether the node stores bricks; the tests below use 1 and 3 as
    // storage roles.
    testfiles::Write("/var/packages/Trellis/etc/velkgluster.conf",
                     "gluster_id=\"c1\"\nrole=\"" + role + "\"\n");
    // A folder ending in "@brick" at the volume root is what marks /volume2 as holding a brick.
    std::filesystem::create_directories("/volume2/gv0@brick");
}

// Both the volume root and a path below it count as used, and the brick volume appears only when
// VOL_INFO_WITH_GLUSTER_BRICKS is passed.
TEST_F(VolumeInfo, GlusterBricksAreLeftOutUnlessAskedFor) {
    MakeGlusterNode("3");
    WriteTable(kVolumes);
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume2"), 1);
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume2/share"), 1);
    EXPECT_EQ(Find(VolumeMountVolInfoEnum(0, 0), "/dev/sdv1"), nullptr);
    EXPECT_NE(Find(VolumeMountVolInfoEnum(0, VOL_INFO_WITH_GLUSTER_BRICKS), "/dev/sdv1"), nullptr);
}

// Each MakeGlusterNode call overwrites the files, so every check sees only the latest role. A
// brick on a USB volume does not count, a path outside any volume gives -1, and a null path also
// logs a line.
TEST_F(VolumeInfo, GlusterBrickNeedsAStorageNodeAndAnInternalVolume) {
    MakeGlusterNode("2");  // not a storage role
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume2"), 0);
    MakeGlusterNode("17");  // outside 1 to 15
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume2"), 0);
    MakeGlusterNode("1");
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume3"), 0);  // no brick there
    std::filesystem::create_directories("/volumeUSB1/usbshare1/x@brick");
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volumeUSB1/usbshare1"), 0);
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/tmp/x"), -1);
    testfiles::Write("/etc/velkinfo.conf", "join_kos_cms=\"no\"\n");
    EXPECT_EQ(VolumeIsUsedByGlusterfs("/volume2"), 0);
    EXPECT_EQ(VolumeIsUsedByGlusterfs(nullptr), -1);
    EXPECT_TRUE(TestSyslog().Has("volume_is_used_by_glusterfs: Bad Parameter."))
        << TestSyslog().Dump();
}

// An 80-character cluster id overflows the id buffer, and the check reports this with a negative
// result and a logged line.
TEST_F(VolumeInfo, UnreadableClusterConfigurationIsAFailure) {
    MakeGlusterNode("1");
    testfiles::Write("/var/packages/Trellis/etc/velkgluster.conf",
                     "gluster_id=\"" + std::string(80, 'x') + "\"\n");  // longer than its buffer
    EXPECT_LT(VolumeIsUsedByGlusterfs("/volume2"), 0);
    EXPECT_TRUE(TestSyslog().Has(
        "volume_is_used_by_glusterfs: Failed to check storage node of glusterservice."))
        << TestSyslog().Dump();
}

// A brick under /volumeX1 counts only on a dual-head model, which is decided by which flag file
// exists in /tmp.
TEST_F(VolumeInfo, DualHeadModelsExamineVolumeXToo) {
    MakeGlusterNode("1");
    std::filesystem::create_directories("/volumeX1/gv0@brick");
    for (bool dual_head : {true, false}) {
        // Both flag files are removed first, so exactly one exists for each case.
        unlink("/tmp/.dualhead");
        unlink("/tmp/.not.dualhead");
        testfiles::Write(dual_head ? "/tmp/.dualhead" : "/tmp/.not.dualhead", "");
        // The dual-head flag is kept for the process: ask in a child.
        EXPECT_EQ(testfiles::InChild([] { return VolumeIsUsedByGlusterfs("/volumeX1"); }),
                  dual_head ? 1 : 0);
    }
    // The X volume and both flag files are removed here, because TearDown does not clean them.
    std::filesystem::remove_all("/volumeX1");
    unlink("/tmp/.dualhead");
    unlink("/tmp/.not.dualhead");
}

}  // namespace
