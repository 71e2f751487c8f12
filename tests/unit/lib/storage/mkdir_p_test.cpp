/*
 * Tests VELKFSMkdirP, which makes each missing folder along a path; the arguments, as used here,
 * are the path, an out pointer to where it stopped, a replace flag, a uid, a gid and a mode. The
 * fixture gives every test a fresh /tmp/mkdirp with mode 0755 and sets the creation mask to 022.
 * TearDown puts back the caller's mask and deletes the tree. The tests check modes, owners and
 * slash handling. On failure they also check errno, the library error state and the spot failed_at
 * points to.
 */
#include "lib/storage/mkdir_p.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/error_state.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/storage_test_util.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::TestSyslog;

constexpr char kTop[] = "/tmp/mkdirp";

// A failed stat is recorded as a non-fatal failure tagged with the path, and the zeroed struct is
// returned, so the caller's own checks still run and fail on it.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
// bits, so the result compares directly with octal literals such as 0755.
mode_t ModeOf(const std::string& path) {
    return StatOf(path).st_mode & 07777;
}

class MkdirP : public testing::Test {
  protected:
    // The chmod pins the top folder at 0755 whatever mode FreshFolder left, because a later test
    // checks that existing folders keep it. umask returns the previous mask, which is saved for
    // TearDown.
    void SetUp() override {
        storagetest::FreshFolder(kTop);
        chmod(kTop, 0755);
        saved_mask_ = umask(022);
    }
    void TearDown() override {
        umask(saved_mask_);
        std::filesystem::remove_all(kTop);
    }

    // Holds the mask that was in effect before SetUp, so TearDown can put it back and no later
    // test inherits 022.
    mode_t saved_mask_ = 0;
};

TEST_F(MkdirP, DefaultModeFollowsTheCreationMask) {
    std::string path = std::string(kTop) + "/a/b/c";
    const char* failed_at = nullptr;
    // A mode of -1 lets the creation mask apply: 0777 without the 022 bits gives the 0755 checked
    // below.
    ASSERT_EQ(VELKFSMkdirP(path.c_str(), &failed_at, 0, -1, -1, -1), 0);
    EXPECT_EQ(failed_at, path.c_str() + path.size() - 1);  // the path's last character
    EXPECT_EQ(ModeOf(std::string(kTop) + "/a"), 0755u);
    EXPECT_EQ(ModeOf(path), 0755u);
    // umask returns the mask it replaces, so this proves the call left 022 in effect.
    EXPECT_EQ(umask(022), 022u);
}

TEST_F(MkdirP, ExplicitModeIgnoresTheMaskAndRestoresIt) {
    // With 077, a masked mode would come out as 0700. Getting 0775 shows that an explicit mode
    // bypasses the mask, and the check at the end shows that 077 is back afterwards.
    umask(077);
    std::string path = std::string(kTop) + "/open/inner";
    ASSERT_EQ(VELKFSMkdirP(path.c_str(), nullptr, 0, -1, -1, 0775), 0);
    EXPECT_EQ(ModeOf(std::string(kTop) + "/open"), 0775u);
    EXPECT_EQ(ModeOf(path), 0775u);
    EXPECT_EQ(umask(022), 077u);
    // Existing folders keep their mode.
    EXPECT_EQ(ModeOf(kTop), 0755u);
}

TEST_F(MkdirP, CreatedFoldersGetTheOwner) {
    std::string path = std::string(kTop) + "/owned/deep";
    // Both the intermediate folder and the last one get uid 1234 and gid 5678.
    ASSERT_EQ(VELKFSMkdirP(path.c_str(), nullptr, 0, 1234, 5678, 0750), 0);
    for (const std::string& dir : {std::string(kTop) + "/owned", path}) {
        EXPECT_EQ(StatOf(dir).st_uid, 1234u) << dir;
        EXPECT_EQ(StatOf(dir).st_gid, 5678u) << dir;
    }
    // The top folder existed before the call, so it keeps its original owner, uid 0.
    EXPECT_EQ(StatOf(kTop).st_uid, 0u);  // only what it created

    // A missing group is the effective one.
    std::string half = std::string(kTop) + "/half";
    // A gid of -1 leaves that part of the ownership alone, so the new folder gets the process's
    // effective group while the uid is still applied.
    ASSERT_EQ(VELKFSMkdirP(half.c_str(), nullptr, 0, 1234, -1, 0750), 0);
    EXPECT_EQ(StatOf(half).st_uid, 1234u);
    EXPECT_EQ(StatOf(half).st_gid, getegid());
}

TEST_F(MkdirP, RunsOfSlashesCountAsOne) {
    // The path has a doubled slash, a run of three slashes and a trailing slash. Only x and y
    // should be created.
    std::string path = std::string(kTop) + "//x///y/";
    ASSERT_EQ(VELKFSMkdirP(path.c_str(), nullptr, 0, -1, -1, -1), 0);
    EXPECT_TRUE(S_ISDIR(StatOf(std::string(kTop) + "/x/y").st_mode));
}

TEST_F(MkdirP, InnerFileIsNotADirectory) {
    std::string file = std::string(kTop) + "/file";
    testfiles::Write(file, "keep");
    std::string path = file + "/sub/more";
    const char* failed_at = nullptr;
    // The existing regular file in the middle of the path stops the walk with ENOTDIR.
    EXPECT_EQ(VELKFSMkdirP(path.c_str(), &failed_at, 0, -1, -1, -1), -1);
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_DIR);
    // failed_at points at the slash right after the component that could not be used, so the text
    // from there, "/sub/more", is the part left undone.
    EXPECT_EQ(failed_at, path.c_str() + file.size());
    EXPECT_STREQ(failed_at, "/sub/more");
    // Without the replace flag, the file in the way keeps its contents.
    EXPECT_EQ(testfiles::Read(file), "keep");
}

TEST_F(MkdirP, LastComponentFileExists) {
    std::string file = std::string(kTop) + "/file";
    testfiles::Write(file, "keep");
    const char* failed_at = nullptr;
    EXPECT_EQ(VELKFSMkdirP(file.c_str(), &failed_at, 0, -1, -1, -1), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_EXIST);
    // When the last component is the blocker, failed_at points at the path's terminating NUL.
    EXPECT_EQ(failed_at, file.c_str() + file.size());
    EXPECT_EQ(testfiles::Read(file), "keep");
}

TEST_F(MkdirP, ReplaceTurnsFilesIntoFolders) {
    std::string file = std::string(kTop) + "/file";
    testfiles::Write(file, "gone");
    std::string path = file + "/sub";
    // With the replace flag set to 1, the file at "file" is removed and a folder made in its place
    // with owner 0:0 and mode 0700, and then "sub" is created under it.
    ASSERT_EQ(VELKFSMkdirP(path.c_str(), nullptr, 1, 0, 0, 0700), 0);
    EXPECT_TRUE(S_ISDIR(StatOf(file).st_mode));
    EXPECT_EQ(ModeOf(file), 0700u);
    EXPECT_TRUE(S_ISDIR(StatOf(path).st_mode));
}

TEST_F(MkdirP, FolderThatCannotBeMadeFails) {
    storagetest::Mounts mounts;
    std::string sealed = std::string(kTop) + "/sealed";
    // A read-only tmpfs at sealed makes creating x fail with EROFS. failed_at then points at "/y",
    // the slash after x.
    ASSERT_TRUE(mounts.Add("tmpfs", sealed, "tmpfs", MS_RDONLY, "size=64k"));
    std::string path = sealed + "/x/y";
    const char* failed_at = nullptr;
    // Passing the explicit mode 0755 makes the function change the mask itself, so the final check
    // shows it is restored on this error path too.
    EXPECT_EQ(VELKFSMkdirP(path.c_str(), &failed_at, 0, -1, -1, 0755), -1);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_MKDIR);
    EXPECT_STREQ(failed_at, "/y");
    EXPECT_EQ(umask(022), 022u);  // restored on failure too
}

TEST_F(MkdirP, MissingOrEmptyPathIsRefused) {
    // Clearing the captured log first means the Contains checks see only lines from these two
    // calls.
    TestSyslog().Clear();
    EXPECT_EQ(VELKFSMkdirP(nullptr, nullptr, 0, -1, -1, -1), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(VELKFSMkdirP("", nullptr, 0, -1, -1, -1), -1);
    // The null path and the empty path each log their own failed check. The logged text of the
    // check shows NULL expanded as ((void *)0).
    EXPECT_TRUE(TestSyslog().Contains("fs_mkdir_p:"));
    EXPECT_TRUE(TestSyslog().Contains("Invaild Argument (((void *)0) != szPath)=[0]"))
        << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Contains("Invaild Argument (0 != *szPath)=[0]"))
        << TestSyslog().Dump();
}

}  // namespace
