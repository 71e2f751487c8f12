// Service configuration files: paths, validation, listing, reading, writing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/error_state.h"
#include "lib/storage/servicecfg.h"
#include "lib/sz_list.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/servicecfg_test_util.h"

namespace {

using namespace servicetest;
using sandbox::TestSyslog;
using storagetest::Entries;

using ServiceFiles = ServiceFolders;

// Each file layer maps to its own folder, and the file name is the service name plus ".cfg".
TEST_F(ServiceFiles, PathOfEachKind) {
    char path[256];
    ASSERT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_BASE, "smb", path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/usr/velk/etc/velkservice.d/smb.cfg");
    ASSERT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_OVERRIDE, "smb", path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/usr/velk/etc/velkservice.override/smb.cfg");
    ASSERT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_RUNTIME, "smb", path, sizeof(path)), 0);
    EXPECT_STREQ(path, "/run/velkservice/service/smb.cfg");
    // A 12-byte buffer holds the first 11 characters, "/run/velkse", plus the NUL. The truncated
    // path still counts as success.
    ASSERT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_RUNTIME, "smb", path, 12), 0);
    EXPECT_STREQ(path, "/run/velkse");
}

TEST_F(ServiceFiles, PathArgumentsAreChecked) {
    char path[64];
    // Kind 3 is refused with a bad-parameter error. So is the effective kind, which is merged from
    // layers and has no file of its own. Neither refusal writes a log line, as the check after
    // them confirms.
    EXPECT_EQ(ServiceCfgConfigPathGet(3, "smb", path, sizeof(path)), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(ServiceCfgConfigPathGet(SERVICE_CFG_EFFECTIVE, "smb", path, sizeof(path)), -1);
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();

    // A null name, a null buffer and a zero size each fail their own argument check. The loop then
    // confirms that every check's text was logged once as a full line.
    EXPECT_EQ(ServiceCfgConfigPathGet(0, nullptr, path, sizeof(path)), -1);
    EXPECT_EQ(ServiceCfgConfigPathGet(0, "smb", nullptr, 64), -1);
    EXPECT_EQ(ServiceCfgConfigPathGet(0, "smb", path, 0), -1);
    for (const char* condition : {"((void *)0) != szServ", "((void *)0) != szPath", "0 < cbPath"}) {
        EXPECT_TRUE(TestSyslog().Has(std::string("servicecfg_config_path_get: Invaild Argument (") +
                                     condition + ")=[0]\n"))
            << condition << "\n"
            << TestSyslog().Dump();
    }
}

// One validation case. complaint is the log text expected after the "servicecfg_validate: "
// prefix. not_logged is text that must be absent, which shows that validation stops at the first
// broken rule.
struct LayoutCase {
    const char* name;
    const char* json;
    const char* complaint;  // null: valid
    const char* not_logged = nullptr;
};

// GoogleTest prints parameters with this overload in failure messages, so a case shows up by its
// name rather than as a byte dump.
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

// Combines the service-folder fixture with a LayoutCase parameter, so each case runs in fresh
// service folders.
class Validation : public ServiceFiles, public testing::WithParamInterface<LayoutCase> {};

TEST_P(Validation, AppliesTheLayoutRulesInOrder) {
    const LayoutCase& c = GetParam();
    // The file under test sits in the base folder, so it is
    // "/usr/velk/etc/velkservice.d/checked.cfg", the path quoted in the not-JSON complaints.
    std::string path = BasePath("checked");
    WriteAt(path, c.json);
    // A valid file returns 0 and logs nothing. A broken one returns -1 and logs its complaint.
    EXPECT_EQ(ServiceCfgValidate(path.c_str()), c.complaint ? -1 : 0);
    if (!c.complaint) {
        EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
        return;
    }
    EXPECT_TRUE(TestSyslog().Has(std::string("servicecfg_validate: ") + c.complaint))
        << TestSyslog().Dump();
    if (c.not_logged) {
        EXPECT_FALSE(TestSyslog().Contains(c.not_logged)) << TestSyslog().Dump();
    }
    // A file that parsed but broke a layout rule gets an extra "CheckFromat failed" line. A file
    // that failed to parse gets only the "not a json format" line, which is what parsed decides.
    std::string failed = "servicecfg_validate: [" + path + "] CheckFromat failed";
    bool parsed = std::string(c.complaint).find("not a json format") == std::string::npos;
    EXPECT_EQ(TestSyslog().Has(failed), parsed) << TestSyslog().Dump();
}

// The cases follow the rule order the suite checks: auto_start, then init_job_map with its upstart
// and sysv arrays, then the optional keys. The last cases show that a wrong type on the first key
// stops the run before auto_start is checked, and that a top-level array reports a missing
// auto_start. CaseName() turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Validation,
    testing::Values(
        LayoutCase{.name = "Minimal", .json = kMinimalBase, .complaint = nullptr},
        LayoutCase{
            .name = "EveryKey",
            .json =
                R"({"service_name":"s","user_controllable":"yes","support_one_click_enable":"no",
                       "auto_start":"yes",
                       "required_resource":{"volume":["v"],"share":["s"],"custom":["c"]},
                       "init_job_map":{"upstart":["u"],"sysv":["s"]},
                       "required_velkservice":["a"],"conflict_velkservice":["b"],
                       "firewall_section_map":["f"],"status_hook":"h","start_hook":"h",
                       "stop_hook":"h","restart_hook":"h","reload_hook":"h","display_name":"d",
                       "skip_bootup_check":"no","request_service":["r"],
                       "set_start_on_bootup":"x","set_stop_on_bootup":"y","other":[1,{}]})",
            .complaint = nullptr},
        LayoutCase{
            .name = "NotJson",
            .json = R"({"auto_start": )",
            .complaint = "[/usr/velk/etc/velkservice.d/checked.cfg] is not a json format file."},
        LayoutCase{
            .name = "EmptyFile",
            .json = "",
            .complaint = "[/usr/velk/etc/velkservice.d/checked.cfg] is not a json format file."},
        LayoutCase{.name = "NoAutoStart",
                   .json = R"({"init_job_map":{"upstart":["u"]}})",
                   .complaint = "required key [auto_start] not exist"},
        LayoutCase{.name = "AutoStartNumber",
                   .json = R"({"auto_start":1,"init_job_map":{"upstart":["u"]}})",
                   .complaint = "[auto_start] json type is not correct"},
        LayoutCase{.name = "NoInitJobMap",
                   .json = R"({"auto_start":"yes"})",
                   .complaint = "required key [init_job_map] not exist"},
        LayoutCase{.name = "InitJobMapArray",
                   .json = R"({"auto_start":"yes","init_job_map":["u"]})",
                   .complaint = "[init_job_map] json type is not correct"},
        LayoutCase{.name = "NoUpstart",
                   .json = R"({"auto_start":"yes","init_job_map":{}})",
                   .complaint = "required key [upstart] not exist"},
        LayoutCase{.name = "EmptyUpstart",
                   .json = R"({"auto_start":"yes","init_job_map":{"upstart":[]}})",
                   .complaint = "[upstart] json array is empty"},
        LayoutCase{.name = "EmptySysv",
                   .json = R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":[]}})",
                   .complaint = "[sysv] json array is empty"},
        LayoutCase{
            .name = "ResourceNotObject",
            .json =
                R"({"auto_start":"yes","required_resource":"x","init_job_map":{"upstart":["u"]}})",
            .complaint = "[required_resource] is not a json type object"},
        LayoutCase{.name = "ResourceVolumeString",
                   .json = R"({"auto_start":"yes","required_resource":{"volume":"v"},
                       "init_job_map":{"upstart":["u"]}})",
                   .complaint = "[volume] json type is not correct"},
        LayoutCase{.name = "ResourceCustomEmpty",
                   .json = R"({"auto_start":"yes","required_resource":{"custom":[]},
                       "init_job_map":{"upstart":["u"]}})",
                   .complaint = "[custom] json array is empty"},
        LayoutCase{
            .name = "NullHook",
            .json = R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"stop_hook":null})",
            .complaint = "[stop_hook] json type is not correct"},
        LayoutCase{
            .name = "EmptyRequestService",
            .json = R"({"auto_start":"yes","init_job_map":{"upstart":["u"]},"request_service":[]})",
            .complaint = "[request_service] json array is empty"},
        LayoutCase{.name = "FirstBrokenRuleOnly",
                   .json = R"({"service_name":5})",
                   .complaint = "[service_name] json type is not correct",
                   .not_logged = "auto_start"},
        LayoutCase{.name = "TopLevelArray",
                   .json = "[1,2]",
                   .complaint = "required key [auto_start] not exist"}),
    CaseName());

// A missing file returns -1 with VLIBC_ERR_NOT_EXIST and no log line. A null path is logged as
// "Bad Parameters.".
TEST_F(ServiceFiles, MissingFileIsInvalidWithoutALogLine) {
    EXPECT_EQ(ServiceCfgValidate("/usr/velk/etc/velkservice.d/none.cfg"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_EXIST);
    EXPECT_TRUE(TestSyslog().Lines().empty()) << TestSyslog().Dump();
    EXPECT_EQ(ServiceCfgValidate(nullptr), -1);
    EXPECT_TRUE(TestSyslog().Has("servicecfg_validate: Bad Parameters.")) << TestSyslog().Dump();
}

// 16 << 20 is 16 MiB. The long string must be read in full, written to the runtime layer and read
// back equal. The 16 MiB of unclosed brackets must be reported as not JSON.
TEST_F(ServiceFiles, HugeFilesAreReadOrRefusedWhole) {
    // A valid configuration with a 16 MB value, and 16 MB of nesting.
    std::string pad(16 << 20, 'p');
    WriteAt(BasePath("big"),
            R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"pad":")" + pad + "\"}");
    // Only the base file exists, so the effective object here is the base file's content.
    JsonRef big = ServiceCfgRootObjectGet("big", SERVICE_CFG_EFFECTIVE);
    ASSERT_TRUE(big);
    json_object* value = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(big.get(), "pad", &value));
    EXPECT_EQ(json_object_get_string_len(value), static_cast<int>(pad.size()));
    ASSERT_EQ(ServiceCfgRootObjectSet("big", big.get(), SERVICE_CFG_RUNTIME), 0);
    JsonRef back = ServiceCfgRootObjectGet("big", SERVICE_CFG_RUNTIME);
    EXPECT_TRUE(back && json_object_equal(back.get(), big.get()));

    WriteAt(BasePath("deep"), std::string(16 << 20, '['));
    EXPECT_EQ(ServiceCfgValidate(BasePath("deep").c_str()), -1);
    EXPECT_TRUE(TestSyslog().Has("servicecfg_validate: [" + BasePath("deep") +
                                 "] is not a json format file."));
}

// ServiceEnum appends the names of valid base files after the entries already in the list, so
// "earlier" stays first. Invalid .cfg files are moved into the error folder. Neither notes.txt nor
// the folder named folder.cfg is listed.
TEST_F(ServiceFiles, EnumerationMovesInvalidBaseFilesAside) {
    WriteAt(BasePath("smb"), kMinimalBase);
    WriteAt(BasePath("nfs"), kMinimalBase);
    WriteAt(BasePath("noauto"), R"({"init_job_map":{"upstart":["u"]}})");
    WriteAt(BasePath("nosysv"),
            R"({"auto_start":"yes","init_job_map":{"upstart":["u"],"sysv":[]}})");
    WriteAt(std::string(kBaseDir) + "/notes.txt", "not a service");
    std::filesystem::create_directories(std::string(kBaseDir) + "/folder.cfg");

    SzList names;
    EXPECT_GE(VLIBCSzListAppend(names.address(), "earlier"), 0);
    ASSERT_EQ(ServiceEnum(names.address()), 0);
    std::vector<std::string> listed = Entries(names);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], "earlier");
    // Only the appended part is sorted, because the order of the folder listing is not fixed while
    // the earlier entry must stay at index 0.
    std::sort(listed.begin() + 1, listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"earlier", "nfs", "smb"}));

    for (const char* name : {"noauto", "nosysv"}) {
        EXPECT_FALSE(testfiles::Exists(BasePath(name))) << name;
        EXPECT_TRUE(testfiles::Exists(std::string(kErrorDir) + "/" + name + ".cfg")) << name;
    }
    EXPECT_TRUE(testfiles::Exists(std::string(kBaseDir) + "/notes.txt"));
    // The second invalid file finds the error folder made by the first.
    EXPECT_TRUE(
        TestSyslog().Has("servicecfg_enum: Failed to mkdir [/usr/velk/etc/velkservice.d/error] "
                         "errno=17/File exists"))
        << TestSyslog().Dump();

    // ServiceCfgEnum lists full base paths. After the pass above, only the two valid files remain
    // to be listed.
    SzList paths;
    ASSERT_EQ(ServiceCfgEnum(paths.address()), 0);
    std::vector<std::string> files = Entries(paths);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{BasePath("nfs"), BasePath("smb")}));
}

// A regular file sits where the error folder should be, so the move fails with ENOTDIR. The
// failure is logged, the broken file is not listed, and the enumeration still returns 0.
TEST_F(ServiceFiles, FileThatCannotBeMovedIsLogged) {
    WriteAt(BasePath("broken"), "{");
    testfiles::Write(kErrorDir, "a file where the folder should be");
    SzList names;
    ASSERT_EQ(ServiceEnum(names.address()), 0);
    EXPECT_EQ(names.size(), 0);
    EXPECT_TRUE(TestSyslog().Has(
        "servicecfg_enum: Failed to move file [/usr/velk/etc/velkservice.d/broken.cfg] to "
        "[/usr/velk/etc/velkservice.d/error/broken.cfg] errno=20/Not a directory"))
        << TestSyslog().Dump();
}

// A 240-character name makes the full path too long. That file is neither listed nor moved to the
// error folder.
TEST_F(ServiceFiles, NameTooLongForThePathIsLeftAlone) {
    std::string name(240, 'n');
    WriteAt(BasePath(name), kMinimalBase);
    SzList names;
    ASSERT_EQ(ServiceEnum(names.address()), 0);
    EXPECT_EQ(names.size(), 0);
    EXPECT_TRUE(testfiles::Exists(BasePath(name)));
}

// Without the base folder, the listing fails. A null list fails too.
TEST_F(ServiceFiles, MissingBaseFolderFailsTheListing) {
    std::filesystem::remove_all(kBaseDir);
    SzList names;
    EXPECT_EQ(ServiceEnum(names.address()), -1);
    EXPECT_EQ(ServiceEnum(nullptr), -1);
}

// Layers replace whole top-level keys: the override's "n":{"x":9} replaces the base's "n", so "y"
// is gone rather than merged. Runtime beats override, so "a" ends up 3. Keys found in only one
// layer, such as "o" and "r", are added.
TEST_F(ServiceFiles, EffectiveConfigurationReplacesTopLevelKeys) {
    WriteAt(BasePath("svc"),
            R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},"a":1,"n":{"x":1,"y":2}})");
    WriteAt(OverridePath("svc"), R"({"a":2,"n":{"x":9},"o":true})");
    WriteAt(RuntimePath("svc"), R"({"a":3,"r":"run"})");
    JsonRef merged = ServiceCfgRootObjectGet("svc", SERVICE_CFG_EFFECTIVE);
    EXPECT_TRUE(IsJson(merged.get(), R"({"auto_start":"yes","init_job_map":{"upstart":["j"]},
                                         "a":3,"n":{"x":9},"o":true,"r":"run"})"))
        << Text(merged.get());
    // Reading the override kind alone returns that file's content unmerged.
    EXPECT_TRUE(IsJson(ServiceCfgRootObjectGet("svc", SERVICE_CFG_OVERRIDE).get(),
                       R"({"a":2,"n":{"x":9},"o":true})"));
}

// A missing override reads as {}. An unparsable runtime file is skipped when merging, but it stays
// on disk.
TEST_F(ServiceFiles, MissingOrUnparsableLayersReadAsEmpty) {
    WriteAt(BasePath("svc"), kMinimalBase);
    EXPECT_TRUE(IsJson(ServiceCfgRootObjectGet("svc", SERVICE_CFG_OVERRIDE).get(), "{}"));
    WriteAt(RuntimePath("svc"), "{not json");
    EXPECT_TRUE(IsJson(ServiceCfgRootObjectGet("svc", SERVICE_CFG_EFFECTIVE).get(), kMinimalBase));
    EXPECT_TRUE(testfiles::Exists(RuntimePath("svc")));
}

// A layer that parses but is not an object is left out of the merge and deleted from disk. The log
// line names the runtime file.
TEST_F(ServiceFiles, LayerThatIsNotAnObjectIsDeletedWhenRead) {
    WriteAt(BasePath("svc"), kMinimalBase);
    WriteAt(RuntimePath("svc"), "[1,2]");
    WriteAt(OverridePath("svc"), "\"text\"");
    JsonRef merged = ServiceCfgRootObjectGet("svc", SERVICE_CFG_EFFECTIVE);
    EXPECT_TRUE(IsJson(merged.get(), kMinimalBase)) << Text(merged.get());
    EXPECT_FALSE(testfiles::Exists(RuntimePath("svc")));
    EXPECT_FALSE(testfiles::Exists(OverridePath("svc")));
    EXPECT_TRUE(TestSyslog().Has(
        "servicecfg_root_object_get: Incorrect object format on service [svc] type [2] config, "
        "remove file [/run/velkservice/service/svc.cfg]"))
        << TestSyslog().Dump();
}

// The base decides whether any result exists: a missing base is logged, and a non-object base is
// refused but not deleted.
TEST_F(ServiceFiles, BaseMustExistBeAnObjectAndValid) {
    EXPECT_FALSE(ServiceCfgRootObjectGet("none", SERVICE_CFG_EFFECTIVE));
    EXPECT_TRUE(TestSyslog().Has(
        "servicecfg_root_object_get: service config for service [none] is not exist"));

    WriteAt(BasePath("list"), "[1]");
    EXPECT_FALSE(ServiceCfgRootObjectGet("list", SERVICE_CFG_BASE));
    EXPECT_TRUE(
        TestSyslog().Has("servicecfg_root_object_get: Incorrect object format on service [list]"));
    EXPECT_TRUE(testfiles::Exists(BasePath("list")));  // a base file is never deleted here

    WriteAt(BasePath("bad"), R"({"init_job_map":{"upstart":["u"]}})");
    // Validation runs on the base file alone, so a runtime layer that supplies the missing
    // auto_start does not make the result valid.
    WriteAt(RuntimePath("bad"), R"({"auto_start":"yes"})");  // layers do not repair the base
    EXPECT_FALSE(ServiceCfgRootObjectGet("bad", SERVICE_CFG_EFFECTIVE));
    EXPECT_TRUE(TestSyslog().Has("servicecfg_root_object_get: Failed to validate service file [" +
                                 BasePath("bad") + "]"))
        << TestSyslog().Dump();

    // Kind 5 has no config, so the read fails with its own log line.
    EXPECT_FALSE(ServiceCfgRootObjectGet("svc", 5));
    EXPECT_TRUE(
        TestSyslog().Has("servicecfg_root_object_get: Fail to get config for service [svc]"));
}

// The write creates the runtime folder with mode 0755 and the file with mode 0644. The content
// equals json-c's pretty printing, and the newline check rules out single-line output.
TEST_F(ServiceFiles, WriteMakesTheFolderAndAPrettyFile) {
    JsonRef value = Parse(R"({"custom":["a","b"],"n":1})");
    ASSERT_EQ(ServiceCfgRootObjectSet("svc", value.get(), SERVICE_CFG_RUNTIME), 0);
    struct stat st {};
    ASSERT_EQ(stat(kRuntimeDir, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(RuntimePath("svc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(testfiles::Read(RuntimePath("svc")),
              json_object_to_json_string_ext(value.get(), JSON_C_TO_STRING_PRETTY));
    EXPECT_NE(testfiles::Read(RuntimePath("svc")).find('\n'), std::string::npos);
    // Nothing but the file is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(kRuntimeDir),
                            std::filesystem::directory_iterator()),
              1);
}

// A regular file at the runtime folder's path is replaced by the folder, and the write then
// succeeds.
TEST_F(ServiceFiles, WriteReplacesAFileWhereTheFolderBelongs) {
    std::filesystem::create_directories("/run/velkservice");
    testfiles::Write(kRuntimeDir, "in the way");
    JsonRef value = Parse(R"({"n":1})");
    ASSERT_EQ(ServiceCfgRootObjectSet("svc", value.get(), SERVICE_CFG_RUNTIME), 0);
    EXPECT_TRUE(IsJson(Parse(testfiles::Read(RuntimePath("svc"))).get(), R"({"n":1})"));
}

// A writable tmpfs is mounted on the runtime folder, the first value is written, and then the
// mount is made read-only. The second write fails with VLIBC_ERR_OPEN and the old bytes stay.
TEST_F(ServiceFiles, UnwritableFolderLeavesTheOldFile) {
    storagetest::Mounts mounts;
    ASSERT_TRUE(mounts.Add("tmpfs", kRuntimeDir, "tmpfs", 0, "size=64k"));
    JsonRef old_value = Parse(R"({"v":"old"})");
    ASSERT_EQ(ServiceCfgRootObjectSet("svc", old_value.get(), SERVICE_CFG_RUNTIME), 0);
    std::string before = testfiles::Read(RuntimePath("svc"));
    ASSERT_TRUE(mounts.MakeReadOnly(kRuntimeDir));

    JsonRef new_value = Parse(R"({"v":"new"})");
    EXPECT_EQ(ServiceCfgRootObjectSet("svc", new_value.get(), SERVICE_CFG_RUNTIME), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OPEN);
    EXPECT_EQ(testfiles::Read(RuntimePath("svc")), before);
}

// /run/velkservice is read-only, so the service folder cannot be made. The log line carries the
// folder-creation failure together with the system's error text.
TEST_F(ServiceFiles, UncreatableFolderIsLogged) {
    storagetest::Mounts mounts;
    ASSERT_TRUE(mounts.Add("tmpfs", "/run/velkservice", "tmpfs", MS_RDONLY, "size=64k"));
    JsonRef value = Parse(R"({"n":1})");
    EXPECT_EQ(ServiceCfgRootObjectSet("svc", value.get(), SERVICE_CFG_RUNTIME), -1);
    EXPECT_TRUE(
        TestSyslog().Contains("VELKFSMkdirP(/run/velkservice/service) failed. [0x3C00 fs_mkdir_p:"))
        << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Contains("(Read-only file system)")) << TestSyslog().Dump();
}

// A null object fails its own check. Kind 9 maps to no path, so it fails the path check, and the
// log shows both lines.
TEST_F(ServiceFiles, WriteArgumentsAreChecked) {
    JsonRef value = Parse("{}");
    EXPECT_EQ(ServiceCfgRootObjectSet("svc", nullptr, SERVICE_CFG_RUNTIME), -1);
    EXPECT_EQ(ServiceCfgRootObjectSet("svc", value.get(), 9), -1);
    EXPECT_TRUE(
        TestSyslog().Has("servicecfg_root_object_set: Invaild Argument (NULL != pObj)=[0]\n"))
        << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Has(
        "servicecfg_root_object_set: Invaild Argument (((void *)0) != szPath)=[0]\n"))
        << TestSyslog().Dump();
}

// A reader in another process finds, at every moment, either the old file or
// the whole new one while the file is rewritten over and over.
TEST_F(ServiceFiles, ReadersSeeTheOldOrTheWholeNewFile) {
    // The child process stops reading once this file exists. It is unlinked first so a leftover
    // from an earlier run cannot end the reader at once.
    constexpr char kStop[] = "/tmp/servicecfg-readers.stop";
    unlink(kStop);
    // 256 << 10 is 256 KiB per value, so any half-written file would fail to parse or match
    // neither value.
    std::string pads[2] = {std::string(256 << 10, 'a'), std::string(256 << 10, 'b')};
    JsonRef values[2] = {Parse(R"({"pad":")" + pads[0] + "\"}"),
                         Parse(R"({"pad":")" + pads[1] + "\"}")};
    ASSERT_EQ(ServiceCfgRootObjectSet("svc", values[0].get(), SERVICE_CFG_RUNTIME), 0);

    // Flushing before fork keeps buffered output from being written twice, once by each process.
    fflush(nullptr);
    pid_t reader = fork();
    if (reader == 0) {
        int reads = 0;
        // The reader keeps going until the stop file appears and it has read at least once. Any
        // content equal to neither value makes it exit with 1.
        while (!testfiles::Exists(kStop) || reads == 0) {
            JsonRef seen = Parse(testfiles::Read(RuntimePath("svc")));
            if (!json_object_equal(seen.get(), values[0].get()) &&
                !json_object_equal(seen.get(), values[1].get())) {
                // _exit ends the child without running the test framework's exit handlers a second
                // time.
                _exit(1);
            }
            ++reads;
        }
        _exit(0);
    }
    // i runs from 1, so the first rewrite switches to values[1], and the 40 writes then alternate
    // between the two values.
    for (int i = 1; i <= 40; ++i) {
        EXPECT_EQ(ServiceCfgRootObjectSet("svc", values[i % 2].get(), SERVICE_CFG_RUNTIME), 0);
    }
    // The stop file is written only after every rewrite has finished. waitpid then collects the
    // reader's verdict: exit status 0 means every read matched one of the two values.
    testfiles::Write(kStop, "");
    int status = -1;
    waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    unlink(kStop);
}

}  // namespace
