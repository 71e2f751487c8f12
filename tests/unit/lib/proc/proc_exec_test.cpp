#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "lib/error_state.h"
#include "lib/proc/proc.h"
#include "lib/proc/shell_run.h"
#include "lib/raii.h"
#include "tests/case_name.h"
#include "tests/sandbox/in_sandbox_main.h"
#include "tests/unit/test_files.h"

namespace {

using sandbox::TestSyslog;

class ExecExitStatus : public testing::TestWithParam<int> {};

TEST_P(ExecExitStatus, PassesThrough) {
    std::string script = "exit " + std::to_string(GetParam());
    EXPECT_EQ(VLIBCExec("/bin/sh", "-c", script.c_str()), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExecExitStatus, testing::Values(0, 1, 3, 127, 254, 255),
                         testing::PrintToStringParamName());

TEST(Exec, ProgramThatCannotStartEndsWith255) {
    EXPECT_EQ(VLIBCExec("/no/such/program"), 255);
    testfiles::Write("/tmp/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    EXPECT_EQ(VLIBCProcExecl("/tmp/not-executable", VLIBC_COPY_FLAGS, nullptr), 255);
    // Run by path only: a bare name is not looked up in PATH.
    EXPECT_EQ(VLIBCProcExecl("sh", VLIBC_COPY_FLAGS, "-c", "exit 0", nullptr), 255);
}

TEST(Exec, ChildEndedByASignalIsAFailure) {
    VLIBCErrSet(VLIBC_ERR_NONE, nullptr, 0);
    EXPECT_EQ(VLIBCExec("/bin/sh", "-c", "kill -KILL $$"), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_CHILD);
    EXPECT_STREQ(VLIBCErrGetFile(), "proc_execl");
}

TEST(Exec, NullPathIsABadParameter) {
    EXPECT_EQ(VLIBCExec(nullptr), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

TEST(Exec, ProgramSeesItsPathAsArgv0AndTheArgumentsUnsplit) {
    unlink("/tmp/args");
    EXPECT_EQ(VLIBCProcExecl("/bin/sh", VLIBC_COPY_FLAGS, "-c",
                             "tr '\\0' '|' < /proc/$$/cmdline > /tmp/args", "a b", "", nullptr),
              0);
    EXPECT_EQ(testfiles::Read("/tmp/args"),
              "/bin/sh|-c|tr '\\0' '|' < /proc/$$/cmdline > /tmp/args|a b||");
}

// A caller that does not want zombies sets SA_NOCLDWAIT; the run still sees
// the real exit status, and the caller's setting is back afterwards.
TEST(Exec, NoChildWaitIsSuspendedForTheRun) {
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &saved), 0);
    ScopeExit restore([&] { sigaction(SIGCHLD, &saved, nullptr); });
    struct sigaction no_wait {};
    no_wait.sa_handler = SIG_DFL;
    no_wait.sa_flags = SA_NOCLDWAIT;
    ASSERT_EQ(sigaction(SIGCHLD, &no_wait, nullptr), 0);

    EXPECT_EQ(VLIBCProcExecl("/bin/sh", VLIBC_COPY_FLAGS, "-c", "exit 7", nullptr), 7);
    struct sigaction after {};
    sigaction(SIGCHLD, nullptr, &after);
    EXPECT_TRUE(after.sa_flags & SA_NOCLDWAIT);
}

class InFolder : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_, sizeof(old_)), nullptr);
        mkdir("/tmp/rel", 0755);
        testfiles::Write("/tmp/rel/marker", "x");
        ASSERT_EQ(chdir("/tmp/rel"), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }

  private:
    char old_[PATH_MAX] = {};
};

TEST_F(InFolder, ExecResolvesFromRootWhileCopiesKeepTheCallersFolder) {
    EXPECT_EQ(VLIBCExec("/bin/ls", "tmp/rel/marker"), 0);
    EXPECT_NE(VLIBCExec("/bin/ls", "marker"), 0);
    EXPECT_EQ(VLIBCProcExecl("/bin/ls", VLIBC_COPY_FLAGS, "marker", nullptr), 0);
    EXPECT_NE(VLIBCProcExecl("/bin/ls", VLIBC_COPY_FLAGS, "tmp/rel/marker", nullptr), 0);
}

// What a program run with VLIBCExec finds: priority 0, its own session, "/",
// only the fixed PATH in its environment, /dev/null as standard input, output
// and error.
TEST(Exec, ChildIsPreparedForAQuietRun) {
    unlink("/tmp/child-report");
    int status = testfiles::InChild([] {
        setpriority(PRIO_PROCESS, 0, 5);
        setenv("PATH", "/tmp/bin:/usr/bin:/bin", 1);
        setenv("UPDATER_TEST_VAR", "1", 1);
        // The shell's own descriptors are read before anything is redirected.
        return VLIBCExec("/bin/sh", "-c",
                         "stdio=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2);"
                         "exec 3>/tmp/child-report;"
                         "echo \"$stdio\" >&3;"
                         "cut -d' ' -f19 /proc/$$/stat >&3;"
                         "test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && echo leader >&3;"
                         "env | grep -v '^PWD=' >&3;"
                         "pwd >&3");
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(
        testfiles::Read("/tmp/child-report"),
        "/dev/null\n/dev/null\n/dev/null\n0\nleader\nPATH=/usr/sbin:/usr/bin:/sbin:/bin\n/\n");
}

// Every runner gives its program the fixed search path, whatever PATH the
// caller has (or lacks): a command line that names its tool without a path
// ("cp -f ...") never finds one that a user put into a folder of theirs.
constexpr char kPathReport[] = "/tmp/path-report";
constexpr char kPrintPath[] = "echo \"$PATH\" > /tmp/path-report";

TEST(Exec, EveryChildSearchesOnlyTheSystemFolders) {
    struct Case {
        const char* runner;
        int (*run)();
    };
    const Case cases[] = {
        {"VLIBCExec", [] { return VLIBCExec("/bin/sh", "-c", kPrintPath); }},
        {"VLIBCProcExecl",
         [] { return VLIBCProcExecl("/bin/sh", VLIBC_COPY_FLAGS, "-c", kPrintPath, nullptr); }},
        {"VLIBCShellRun", [] { return WEXITSTATUS(VLIBCShellRun(kPrintPath)); }},
        {"VLIBCPopen",
         [] {
             FILE* child = VLIBCPopen("/bin/sh", "r", "-c", kPrintPath, nullptr);
             return child ? WEXITSTATUS(VLIBCPclose(child)) : 1;
         }},
        {"VLIBCProcForkCloseIO",
         [] {
             pid_t pid = VLIBCProcForkCloseIO();
             if (pid == 0) {
                 const char* path = getenv("PATH");
                 testfiles::Write(kPathReport, std::string(path ? path : "(none)") + "\n");
                 _exit(0);
             }
             int status = 0;
             waitpid(pid, &status, 0);
             return WEXITSTATUS(status);
         }},
    };
    for (const char* caller_path : {"/tmp/bin:/usr/bin:/bin", ""}) {
        for (const Case& c : cases) {
            unlink(kPathReport);
            int status = testfiles::InChild([&] {
                if (*caller_path) {
                    setenv("PATH", caller_path, 1);
                } else {
                    unsetenv("PATH");
                }
                return c.run();
            });
            EXPECT_EQ(status, 0) << c.runner;
            EXPECT_EQ(testfiles::Read(kPathReport), "/usr/sbin:/usr/bin:/sbin:/bin\n")
                << c.runner << " with PATH=" << caller_path;
        }
    }
}

TEST(Exec, EnvironmentIsEmptiedButForThePath) {
    unlink("/tmp/env-report");
    int status = testfiles::InChild([] {
        unsetenv("PATH");
        setenv("UPDATER_TEST_VAR", "1", 1);
        return VLIBCExec("/bin/sh", "-c", "/usr/bin/env > /tmp/env-report");
    });
    EXPECT_EQ(status, 0);
    std::string report = testfiles::Read("/tmp/env-report");
    EXPECT_EQ(report.find("UPDATER_TEST_VAR"), std::string::npos) << report;
    EXPECT_NE(report.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << report;
}

TEST(Fork, CloseFdsLeavesOnlyStandardDescriptors) {
    UniqueFd plain(open("/dev/null", O_RDONLY));  // inheritable on purpose
    ASSERT_TRUE(plain);
    for (int flags : {0, VLIBC_FORK_CLOSE_FDS}) {
        pid_t pid = VLIBCProcFork(flags);
        if (pid == 0) _exit(fcntl(plain.get(), F_GETFD) == -1 ? 1 : 0);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WEXITSTATUS(status), flags ? 1 : 0) << "flags " << flags;
    }
}

TEST(Fork, CloseIoGivesTheChildNullStdio) {
    UniqueFd report(open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    ASSERT_TRUE(report);
    pid_t pid = VLIBCProcForkCloseIO();
    if (pid == 0) {
        struct stat null_st {};
        stat("/dev/null", &null_st);
        char all = 1;
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st {};
            all =
                all && fstat(fd, &st) == 0 && st.st_rdev == null_st.st_rdev && S_ISCHR(st.st_mode);
        }
        _exit(all ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The caller learns only that the middle child left in order; the program runs
// on in a process that is not the caller's child, in a session of its own.
TEST(Fork, DaemonRunsDetachedInItsOwnSession) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    pid_t result = VLIBCProcFork(VLIBC_FORK_DAEMON | VLIBC_FORK_SETSID);
    if (result == 0) {
        pid_t facts[2] = {getpid(), getsid(0)};
        _exit(write(write_end.get(), facts, sizeof(facts)) == sizeof(facts) ? 0 : 1);
    }
    write_end.reset();
    EXPECT_EQ(result, 1);
    pid_t facts[2] = {};
    ASSERT_EQ(read(read_end.get(), facts, sizeof(facts)), static_cast<ssize_t>(sizeof(facts)));
    EXPECT_EQ(facts[1], facts[0]);
    int status;
    EXPECT_EQ(waitpid(facts[0], &status, 0), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Fork failures, provoked by a process limit in a child that gives up root.
TEST(Fork, FailuresAreReportedWithTheirCodes) {
    constexpr uid_t kLoneUser = 54321;      // no other process runs as this user
    ASSERT_EQ(chmod("/dev/log", 0666), 0);  // the unprivileged child logs too
    TestSyslog().Clear();
    int failed = testfiles::InChild([] {
        if (setgid(kLoneUser) != 0 || setuid(kLoneUser) != 0) return 100;
        rlimit limit{1, 2};  // this process alone; the hard limit allows one more later
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 101;
        int bad = 0;
        pid_t pid = VLIBCProcFork(0);
        if (pid == 0) _exit(0);
        if (pid != -1 || VLIBCErrGet() != VLIBC_ERR_FORK) bad |= 1;
        if (VLIBCExec("/bin/true") != -1 || VLIBCErrGet() != VLIBC_ERR_CHILD) bad |= 2;
        if (VLIBCPopen("/bin/true", "r", nullptr) || VLIBCErrGet() != VLIBC_ERR_FORK) bad |= 4;
        pid = VLIBCProcForkCloseIO();
        if (pid == 0) _exit(0);
        if (pid != -1) bad |= 8;

        limit.rlim_cur = 2;  // the middle child of a daemon start, but not its child
        if (setrlimit(RLIMIT_NPROC, &limit) != 0) return 102;
        pid = VLIBCProcFork(VLIBC_FORK_DAEMON);
        if (pid == 0) _exit(0);
        if (pid != -1) bad |= 16;
        return bad;
    });
    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(
        TestSyslog().Has("proc_fork_close_io: fork error, errno=Resource temporarily unavailable"))
        << TestSyslog().Dump();
    EXPECT_TRUE(TestSyslog().Has(
        "proc_fork: Failed to fork(). errno=[11/Resource temporarily unavailable]"))
        << TestSyslog().Dump();
}

}  // namespace

namespace {

// Whether a process has ended (gone, or a zombie nobody has reaped yet).
bool Ended(pid_t pid) {
    std::string stat = testfiles::Read("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    size_t state = stat.rfind(')') + 2;
    return state < stat.size() && stat[state] == 'Z';
}

// A program that started a child in one of the library's ways and is then
// killed: its child must end with it, or it could go on writing (a cp onto the
// boot partition) after the program and its lock are gone.
class ChildDiesWithTheProgram : public testing::TestWithParam<const char*> {
  protected:
    static constexpr char kPidFile[] = "/tmp/child.pid";
    static constexpr char kChild[] =
        "echo $$ > /tmp/child.pid.new && mv /tmp/child.pid.new "
        "/tmp/child.pid && exec sleep 30";

    static void StartChild(const std::string& way) {
        // Each way's own result does not matter: the child is killed before it ends.
        if (way == "exec") {
            static_cast<void>(VLIBCExec("/bin/sh", "-c", kChild));
        } else if (way == "popen") {
            FILE* out = VLIBCPopen("/bin/sh", "r", "-c", kChild, nullptr);
            if (out) static_cast<void>(VLIBCPclose(out));
        } else if (way == "fork") {
            if (VLIBCProcForkCloseIO() == 0) {
                execl("/bin/sh", "sh", "-c", kChild, static_cast<char*>(nullptr));
                _exit(127);
            }
            pause();
        } else if (way == "shell") {
            static_cast<void>(VLIBCShellRun((std::string("/bin/sh -c '") + kChild + "'").c_str()));
        }
    }
};

TEST_P(ChildDiesWithTheProgram, WhenTheProgramIsKilled) {
    unlink(kPidFile);
    fflush(nullptr);
    pid_t program = fork();
    if (program == 0) {
        StartChild(GetParam());
        _exit(0);
    }
    for (int i = 0; i < 200 && !testfiles::Exists(kPidFile); ++i) usleep(10000);
    pid_t child = std::stoi(testfiles::Read(kPidFile));
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    for (int i = 0; i < 200 && !Ended(child); ++i) usleep(10000);
    EXPECT_TRUE(Ended(child)) << GetParam();
    kill(child, SIGKILL);  // whatever happened, nothing is left behind
}

INSTANTIATE_TEST_SUITE_P(Ways, ChildDiesWithTheProgram,
                         testing::Values("exec", "popen", "fork", "shell"), CaseName());

}  // namespace
