// The appliance sandbox itself: what a run sees, and what a test reads back.
#include <gtest/gtest.h>

#include "tests/case_name.h"
#include "tests/sandbox/appliance.h"
#include "tests/sandbox/disk_errors.h"

namespace {

using sandbox::Appliance;
using sandbox::FsKind;
using sandbox::RunOptions;

// Runs /bin/sh in the box instead of the updater, so the arguments start with "-c" and a script.
RunOptions Shell() {
    RunOptions options;
    options.program = "/bin/sh";
    return options;
}

TEST(SandboxNormalise, DropsSourceLineNumbers) {
    EXPECT_EQ(sandbox::Normalise("updater:123 Start of the updater..."),
              "updater: Start of the updater...");
    EXPECT_EQ(sandbox::Normalise("VELKBootInitPatch(45): failed to stat file x"),
              "VELKBootInitPatch(): failed to stat file x");
    // Numbers are dropped after the first colon and inside parentheses followed by a colon; "ret =
    // 3 (7)" keeps its numbers, as its parentheses are not followed by a colon.
    EXPECT_EQ(sandbox::Normalise("updater:9 UPDTExecute(12): failed, ret = 3 (7)"),
              "updater: UPDTExecute(): failed, ret = 3 (7)");
    EXPECT_EQ(sandbox::Normalise("boot/boot_lock(80): failed to open f"),
              "boot/boot_lock(): failed to open f");
    // A colon with no number after it leaves the line as it is.
    EXPECT_EQ(sandbox::Normalise("no prefix: at all"), "no prefix: at all");
}

TEST(Sandbox, RunSeesTheApplianceAtItsRealPaths) {
    Appliance box;
    box.AddDevice("/dev/velkboot2", FsKind::kExt2, 8);
    // The callback gets a host folder holding the device's file system, written before the run
    // mounts the device.
    box.WithDeviceFiles("/dev/velkboot2", [](const std::string& root) {
        FILE* f = fopen((root + "/zImage").c_str(), "w");
        fputs("kernel", f);
        fclose(f);
    });
    box.WriteFile("/etc.defaults/VERSION", "buildnumber=\"7321\"\n");
    // Every step uses an appliance path, so all of them succeeding shows the run sees the box's
    // files, proc entries and devices where the appliance has them.
    auto r = box.Run({"-c",
                      "cat /etc.defaults/VERSION && echo 1 > /proc/sys/kernel/velk_install_flag && "
                      "mkdir -p /tmp/bootmnt && mount -t ext2 /dev/velkboot2 /tmp/bootmnt && "
                      "cat /tmp/bootmnt/zImage && test -d /initrd && logger -p user.info hello"},
                     Shell());
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "buildnumber=\"7321\"\nkernel");
    EXPECT_EQ(box.ReadFile("/proc/sys/kernel/velk_install_flag"), "1\n");
    // 6 is LOG_INFO, the severity user.info maps to.
    EXPECT_EQ(box.Syslog().SeverityOf("hello"), 6);
}

TEST(Sandbox, ToolsRecordTheirCallsAndVolumesAreRealFileSystems) {
    Appliance box;
    // The tool prints one fixed line whatever its arguments, and its call is still recorded.
    box.InstallTool("/sbin/sfdisk", "echo '/dev/sda1 2048 * 530082 83'");
    box.AddDevice("/dev/vol1", FsKind::kExt4, 16);
    box.MountDevice("/dev/vol1", "/volume1");
    // With network install set the run has no /initrd, unlike the run above.
    box.SetNetworkInstall(true);
    auto r = box.Run({"-c",
                      "/sbin/sfdisk -l -uS -N1 /dev/sda; grep ' /volume1 ' /proc/mounts | "
                      "cut -d' ' -f3; test -e /initrd || echo no-initrd; "
                      "touch /usr/bin/x 2>/dev/null || echo usr-read-only; "
                      "touch /usr/velk/x && echo velk-writable"},
                     Shell());
    // /usr is read-only inside the run while /usr/velk is writable, and the file written there is
    // visible from outside.
    EXPECT_EQ(r.out, "/dev/sda1 2048 * 530082 83\next4\nno-initrd\nusr-read-only\nvelk-writable\n");
    EXPECT_EQ(box.ToolCalls("/sbin/sfdisk"),
              std::vector<std::string>{"/sbin/sfdisk -l -uS -N1 /dev/sda"});
    EXPECT_TRUE(box.Exists("/usr/velk/x"));
}

TEST(Sandbox, ChecksumStandInPrintsCrcSizeAndName) {
    Appliance box;
    box.WriteFile("/tmp/data", "123456789");
    RunOptions options;
    options.program = "/usr/bin/cksum";
    // cwd /tmp lets the relative name "data" reach the file written above.
    options.cwd = "/tmp";
    auto r = box.Run({"-o", "3", "data"}, options);
    EXPECT_EQ(r.out, "3421780262 9 data\n");  // the CRC-32 check value of "123456789"
}

// A listed call is found by its place among the writes on its path, even
// where a busy machine made the program write the progress record once more or
// once less than in the listing run.
struct InjectionCase {
    const char* name;
    const char* syscall;
    // The call's count in the listing run; came_at is 0 on a hit, else the count at which the
    // anchored call came in this run.
    int listed_nth;
    const char* trace;  // as strace -f -P writes it
    bool hit;
    int came_at;
};

// Names each parameter in test output by its case name.
void PrintTo(const InjectionCase& c, std::ostream* out) {
    *out << c.name;
}

class InjectionJudged : public testing::TestWithParam<InjectionCase> {};

TEST_P(InjectionJudged, ByThePlaceOfTheCall) {
    const InjectionCase& c = GetParam();
    sandbox::DiskCall call;
    call.syscall = c.syscall;
    call.path = "/tmp/update.progress";
    call.nth = c.listed_nth;
    // The first success record (or the first log line of it, with its time
    // left out), and the call after it.
    call.anchor = c.syscall == std::string("write") ? "TIME\\tR:0:      " : "R:0:      ";
    call.anchor_nth = 1;
    call.after_anchor = 1;
    sandbox::InjectedRun run;
    run.trace = c.trace;
    sandbox::JudgeInjection(call, &run);
    EXPECT_EQ(run.hit, c.hit);
    EXPECT_EQ(run.came_at, c.came_at);
}

// One strace line for a 10-byte pwrite64 at offset 0 on fd 7 by the given pid; the FAILED forms
// end in an injected EIO instead.
#define RECORD(pid, text) pid " pwrite64(7</tmp/update.progress>, \"" text "\", 10, 0) = 10\n"
#define RECORD_FAILED(pid, text)                     \
    pid " pwrite64(7</tmp/update.progress>, \"" text \
        "\", 10, 0) = -1 EIO (Input/output error) (INJECTED)\n"
#define SYNC(pid) pid " fsync(7</tmp/update.progress>) = 0\n"
#define SYNC_FAILED(pid) \
    pid " fsync(7</tmp/update.progress>) = -1 EIO (Input/output error) (INJECTED)\n"

// Worked cases: listed as the third write, the success record came third and failed, so it is a
// hit; in "one record fewer" it came second and unfailed, so there is no hit and came_at is 2; pid
// 9's record is not counted, so pid 6's failed record is still the first.
const InjectionCase kInjectionCases[] = {
    {.name = "failed at its count",
     .syscall = "pwrite64",
     .listed_nth = 3,
     .trace = RECORD("6", "C:0:      ") RECORD("6", "C:0:      ") RECORD_FAILED("6", "R:0:      "),
     .hit = true,
     .came_at = 0},
    {.name = "one record fewer: it came unfailed, one count earlier",
     .syscall = "pwrite64",
     .listed_nth = 3,
     .trace = RECORD("6", "C:0:      ") RECORD("6", "R:0:      ") RECORD("6", "R:0:      "),
     .hit = false,
     .came_at = 2},
    {.name = "one record more: a record before it failed",
     .syscall = "pwrite64",
     .listed_nth = 2,
     .trace = RECORD("6", "C:0:      ") RECORD_FAILED("6", "C:0:      "),
     .hit = false,
     .came_at = 3},
    {.name = "the sync of the record",
     .syscall = "fsync",
     .listed_nth = 2,
     .trace = RECORD("6", "C:0:      ") SYNC("6") RECORD("6", "R:0:      ") SYNC_FAILED("6"),
     .hit = true,
     .came_at = 0},
    {.name = "the sync of another record failed",
     .syscall = "fsync",
     .listed_nth = 1,
     .trace = RECORD("6", "C:0:      ") SYNC_FAILED("6"),
     .hit = false,
     .came_at = 2},
    {.name = "the time of an update-log line differs from the listing's",
     .syscall = "write",
     .listed_nth = 1,
     .trace = "6 write(7</tmp/update.progress>, \"2026/12/14 16:18:52\\tR:0:      \", 30) = -1 "
              "EIO (Input/output error) (INJECTED)\n",
     .hit = true,
     .came_at = 0},
    {.name = "another process's records do not count",
     .syscall = "pwrite64",
     .listed_nth = 1,
     .trace = RECORD("9", "R:0:      ") RECORD_FAILED("6", "R:0:      "),
     .hit = true,
     .came_at = 0},
};

#undef RECORD
#undef RECORD_FAILED
#undef SYNC
#undef SYNC_FAILED

INSTANTIATE_TEST_SUITE_P(Cases, InjectionJudged, testing::ValuesIn(kInjectionCases), CaseName());

}  // namespace
