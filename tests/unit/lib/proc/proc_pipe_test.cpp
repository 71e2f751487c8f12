/*
 * Tests the library's pipe calls. VLIBCPopen starts a program with its arguments and returns a
 * stream whose mode letters pick the direction and which outputs are routed into the pipe.
 * VLIBCPclose waits for that child and returns its raw wait status. Parameterized suites check how
 * the outputs are routed, how children that end early or are killed are reported, and which modes
 * and arguments are refused with VLIBC_ERR_BAD_PARAMETER. The Interrupted fixture forks a helper
 * that signals the main thread and then writes to or drains a pipe, to show how many EINTRs
 * VLIBCProcFgets and VLIBCProcWrite retry. ReadAll is the shared reader: it collects a stream
 * through VLIBCProcFgets until that call returns null.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "lib/error_state.h"
#include "lib/proc/proc.h"
#include "lib/raii.h"
#include "tests/case_name.h"
#include "tests/unit/test_files.h"

namespace {

// Appends pieces that fit the 256-byte buffer until VLIBCProcFgets returns null, so a line longer
// than the buffer still arrives whole over several turns; an end and an error both stop the loop
// and are not told apart here.
std::string ReadAll(FILE* stream) {
    std::string text;
    char line[256];
    while (VLIBCProcFgets(line, sizeof(line), stream)) text += line;
    return text;
}

// One routing case: the mode given to VLIBCPopen and the exact text the caller must read back.
// name only labels the test, through PrintTo and CaseName.
struct RouteCase {
    const char* name;
    const char* mode;
    const char* expected;
};

// Lets gtest show a case by its name in test names and failure messages instead of dumping the
// struct.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class PopenRoutes : public testing::TestWithParam<RouteCase> {};

// The shell writes one line to each of its outputs, and only the outputs the mode routes into the
// pipe come back. "rB" yields both lines in the order the shell wrote them, and "rE" yields only
// the error line.
TEST_P(PopenRoutes, StandardOutputAndErrorAsTheModeSays) {
    FILE* stream = VLIBCPopen("/bin/sh", GetParam().mode, "-c", "echo out; echo err >&2", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), GetParam().expected);
    // A raw wait status of 0 means a normal exit with code 0.
    EXPECT_EQ(VLIBCPclose(stream), 0);
}

// The "e" letter must not change what is read. All four cases share one script.
INSTANTIATE_TEST_SUITE_P(
    Modes, PopenRoutes,
    testing::Values(RouteCase{.name = "Output", .mode = "r", .expected = "out\n"},
                    RouteCase{.name = "OutputCloseOnExec", .mode = "re", .expected = "out\n"},
                    RouteCase{.name = "OutputAndError", .mode = "rB", .expected = "out\nerr\n"},
                    RouteCase{.name = "ErrorOnly", .mode = "rE", .expected = "err\n"}),
    CaseName());

// cat must end at once or the test hangs. Under "r" the child's standard input is /dev/null, so
// cat sees end of file, and readlink then prints where fd 0 points.
TEST(Popen, ChildReadsNullInputUnderR) {
    FILE* stream = VLIBCPopen("/bin/sh", "r", "-c", "cat; readlink /proc/$$/fd/0", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "/dev/null\n");
    EXPECT_EQ(VLIBCPclose(stream), 0);
}

TEST(Popen, WriteModeFeedsStandardInput) {
    // Removing the file first means a leftover from an earlier run cannot pass the final check.
    unlink("/tmp/fed");
    FILE* stream = VLIBCPopen("/bin/sh", "w", "-c", "cat > /tmp/fed", nullptr);
    ASSERT_NE(stream, nullptr);
    fputs("hello\n", stream);
    // The close must flush the buffered "hello\n" and wait for cat to exit, so the file is read
    // only after it.
    EXPECT_EQ(VLIBCPclose(stream), 0);
    EXPECT_EQ(testfiles::Read("/tmp/fed"), "hello\n");
}

// A program that cannot run still yields a stream. The failure shows only in the close's status,
// exit code 127, and nothing is read.
TEST(Popen, MissingProgramEndsWith127) {
    FILE* stream = VLIBCPopen("/no/such/program", "r", nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), "");
    int status = VLIBCPclose(stream);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
}

// The caller's end of a stream opened without "e" is inheritable, yet a later
// pipe child sees neither it nor any other descriptor of the caller: ls lists
// 0, 1, 2 and its own directory descriptor, which takes the lowest free number.
TEST(Popen, ChildInheritsNothingButItsStandardDescriptors) {
    // The check confirms that other's descriptor has FD_CLOEXEC clear. Only the library keeping
    // that descriptor out of later children can explain the listing below.
    FILE* other = VLIBCPopen("/bin/cat", "w", nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(fcntl(fileno(other), F_GETFD) & FD_CLOEXEC, 0);
    // quiet gets FD_CLOEXEC from the "e" letter.
    FILE* quiet = VLIBCPopen("/bin/cat", "we", nullptr);
    ASSERT_NE(quiet, nullptr);
    EXPECT_NE(fcntl(fileno(quiet), F_GETFD) & FD_CLOEXEC, 0);
    // plain is opened outside the library and kept open while ls runs, so it too must be absent
    // from the child.
    UniqueFd plain(open("/dev/null", O_RDONLY));  // inheritable on purpose
    ASSERT_TRUE(plain);

    FILE* lister = VLIBCPopen("/bin/ls", "r", "/proc/self/fd", nullptr);
    ASSERT_NE(lister, nullptr);
    // A leaked descriptor from other, quiet or plain would appear here as an extra number.
    EXPECT_EQ(ReadAll(lister), "0\n1\n2\n3\n");
    EXPECT_EQ(VLIBCPclose(lister), 0);
    // quiet and other are closed only after lister, so they stay open while ls runs. Each cat ends
    // when its input closes, which gives 0.
    EXPECT_EQ(VLIBCPclose(quiet), 0);
    EXPECT_EQ(VLIBCPclose(other), 0);
}

// exit_status is the expected exit code. The test treats any negative value as a kill by SIGKILL
// and checks it with WIFSIGNALED.
struct EarlyEndCase {
    const char* name;
    const char* script;
    const char* output;
    int exit_status;  // -1: ended by SIGKILL
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) {
    *os << c.name;
}

class PopenEarlyEnd : public testing::TestWithParam<EarlyEndCase> {};

// Reading ends at the child's closed output or at its death, and the close still returns the real
// status.
TEST_P(PopenEarlyEnd, CallerSeesTheEndAndTheStatus) {
    FILE* stream = VLIBCPopen("/bin/sh", "r", "-c", GetParam().script, nullptr);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(ReadAll(stream), GetParam().output);
    int status = VLIBCPclose(stream);
    // A killed child has no exit code, so the signal case checks WTERMSIG instead.
    if (GetParam().exit_status < 0) {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == GetParam().exit_status) << status;
    }
}

// In ClosesOutputAndRunsOn the reader sees end of file at exec >&- while the child still sleeps,
// and the close then waits for exit 4. In the killed cases nothing written after the kill, such as
// "b", ever arrives.
INSTANTIATE_TEST_SUITE_P(
    Children, PopenEarlyEnd,
    testing::Values(EarlyEndCase{.name = "ClosesOutputAndRunsOn",
                                 .script = "echo a; exec >&-; sleep 0.2; exit 4",
                                 .output = "a\n",
                                 .exit_status = 4},
                    EarlyEndCase{.name = "Killed",
                                 .script = "echo a; kill -KILL $$; echo b",
                                 .output = "a\n",
                                 .exit_status = -1},
                    EarlyEndCase{.name = "KilledBeforeWriting",
                                 .script = "kill -KILL $$",
                                 .output = "",
                                 .exit_status = -1}),
    CaseName());

// A writer whose child has gone gets EPIPE (with SIGPIPE ignored, as a writer
// must), and the close still reports the child.
TEST(Popen, WriterOutlivingItsChildDoesNotHang) {
    // Writing to a pipe with no reader raises SIGPIPE, which would end the test process. Ignoring
    // it turns the failure into EPIPE, and restore's lambda puts the saved action back.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);
    ScopeExit restore([&] { sigaction(SIGPIPE, &saved, nullptr); });

    // The child exits at once without reading, so the pipe loses its only reader.
    FILE* stream = VLIBCPopen("/bin/sh", "w", "-c", "exit 5", nullptr);
    ASSERT_NE(stream, nullptr);
    // One MiB is far more than a pipe holds, so either fwrite comes up short or the flush fails
    // once the child is gone. The test accepts either.
    std::string block(1 << 20, 'x');
    bool failed =
        fwrite(block.data(), 1, block.size(), stream) < block.size() || fflush(stream) != 0;
    EXPECT_TRUE(failed);
    // Despite the failed writes, the close must still wait and report exit code 5.
    int status = VLIBCPclose(stream);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
}

// A stream that VLIBCPopen did not open is refused. The call returns -1, records
// VLIBC_ERR_NOT_PIPE with "pclose" as the error's place, and leaves the descriptor valid so the
// caller can still fclose it.
TEST(Pclose, ForeignStreamIsRefusedAndLeftOpen) {
    FILE* stream = fopen("/dev/null", "re");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(VLIBCPclose(stream), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_NOT_PIPE);
    EXPECT_EQ(VLIBCErrGetFile(), std::string("pclose"));
    EXPECT_NE(fcntl(fileno(stream), F_GETFD), -1);
    EXPECT_EQ(fclose(stream), 0);
}

struct BadModeCase {
    const char* name;
    const char* mode;
};

void PrintTo(const BadModeCase& c, std::ostream* os) {
    *os << c.name;
}

class PopenBadMode : public testing::TestWithParam<BadModeCase> {};

// The error is reset first, so only this call can leave VLIBC_ERR_BAD_PARAMETER behind.
TEST_P(PopenBadMode, GivesNullWithBadParameter) {
    VLIBCErrSet(VLIBC_ERR_NONE, nullptr, 0);
    EXPECT_EQ(VLIBCPopen("/bin/true", GetParam().mode, nullptr), nullptr);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// Refused modes: both directions at once, an unknown letter, no letters, a routing letter without
// r, and the update letter + even after a valid prefix.
INSTANTIATE_TEST_SUITE_P(Modes, PopenBadMode,
                         testing::Values(BadModeCase{.name = "ReadAndWrite", .mode = "rw"},
                                         BadModeCase{.name = "UnknownLetter", .mode = "x"},
                                         BadModeCase{.name = "Empty", .mode = ""},
                                         BadModeCase{.name = "BothOutputsWithoutDirection",
                                                     .mode = "B"},
                                         BadModeCase{.name = "ErrorWithoutDirection", .mode = "E"},
                                         BadModeCase{.name = "UpdateLetter", .mode = "re+"}),
                         CaseName());

// Bad arguments of every pipe operation: the call fails with 0x0D00.
struct BadArgumentCase {
    const char* name;
    // fails makes one call with one bad argument and returns true when that call reports failure
    // in its own way: null for VLIBCPopen and VLIBCProcFgets, -1 for VLIBCPclose and
    // VLIBCProcWrite.
    std::function<bool()> fails;
};

void PrintTo(const BadArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class ProcBadArgument : public testing::TestWithParam<BadArgumentCase> {};

TEST_P(ProcBadArgument, FailsWithBadParameter) {
    VLIBCErrSet(VLIBC_ERR_NONE, nullptr, 0);
    EXPECT_TRUE(GetParam().fails());
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
}

// A real buffer, so the size cases can fail on the size alone and not on a null buffer.
char g_buf[8];

// In every case the other arguments are valid (fd 2, stdin, g_buf), so exactly one argument is
// bad. A zero-length write counts as a bad parameter, not as a write of nothing.
INSTANTIATE_TEST_SUITE_P(
    Calls, ProcBadArgument,
    testing::Values(
        BadArgumentCase{.name = "PopenNullPath",
                        .fails = [] { return !VLIBCPopen(nullptr, "r", nullptr); }},
        BadArgumentCase{.name = "PopenNullMode",
                        .fails = [] { return !VLIBCPopen("/bin/true", nullptr, nullptr); }},
        BadArgumentCase{.name = "PcloseNull", .fails = [] { return VLIBCPclose(nullptr) == -1; }},
        BadArgumentCase{.name = "FgetsNullBuffer",
                        .fails = [] { return !VLIBCProcFgets(nullptr, 8, stdin); }},
        BadArgumentCase{.name = "FgetsZeroSize",
                        .fails = [] { return !VLIBCProcFgets(g_buf, 0, stdin); }},
        BadArgumentCase{.name = "FgetsNegativeSize",
                        .fails = [] { return !VLIBCProcFgets(g_buf, -1, stdin); }},
        BadArgumentCase{.name = "FgetsNullStream",
                        .fails = [] { return !VLIBCProcFgets(g_buf, 8, nullptr); }},
        BadArgumentCase{.name = "WriteNegativeFd",
                        .fails = [] { return VLIBCProcWrite(-1, "x", 1) == -1; }},
        BadArgumentCase{.name = "WriteNullBuffer",
                        .fails = [] { return VLIBCProcWrite(2, nullptr, 1) == -1; }},
        BadArgumentCase{.name = "WriteZeroLength",
                        .fails = [] { return VLIBCProcWrite(2, "x", 0) == -1; }}),
    CaseName());

// Reads and writes interrupted by signals: a helper process sends SIGUSR1 to
// the main thread several times, 100 ms apart, then lets the call complete.
class Interrupted : public testing::Test {
  protected:
    // Installs a do-nothing SIGUSR1 handler so the signal interrupts calls instead of killing the
    // process. Then makes a close-on-exec pipe whose ends the tests use. saved_ keeps the old
    // action for TearDown.
    void SetUp() override {
        struct sigaction wake {};
        wake.sa_handler = [](int) {};
        wake.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
        ASSERT_EQ(sigaction(SIGUSR1, &wake, &saved_), 0);
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        read_end_.reset(ends[0]);
        write_end_.reset(ends[1]);
    }
    // Reaps the helper, then restores SIGUSR1. The handler must stay in place until the helper has
    // exited, because a late signal under the default action would end the test process.
    void TearDown() override {
        // The helper may still be signalling: wait through the interruptions.
        while (helper_ > 0 && waitpid(helper_, nullptr, 0) < 0 && errno == EINTR) {
        }
        sigaction(SIGUSR1, &saved_, nullptr);
    }

    // Forks a helper that sends signals SIGUSR1s to the main thread 100 ms apart, waits another
    // 100 ms, runs then in the child and leaves with _exit. With 2 signals the data or the drain
    // comes after about 300 ms; with 5, after about 600 ms.
    void StartHelper(int signals, const std::function<void()>& then) {
        pid_t target = getpid();
        helper_ = fork();
        if (helper_ == 0) {
            for (int i = 0; i < signals; ++i) {
                usleep(100 * 1000);
                // tgkill with the process id as the thread id aims at the main thread, where the
                // blocked call runs. A signal sent to the whole process could be delivered to any
                // thread.
                syscall(SYS_tgkill, target, target, SIGUSR1);
            }
            usleep(100 * 1000);
            then();
            _exit(0);
        }
    }

    // Fills the pipe so that the next write blocks.
    void FillPipe() {
        // The end is non-blocking only while filling, so the loop stops once the pipe is full. The
        // old flags are then restored so the next write blocks.
        int flags = fcntl(write_end_.get(), F_GETFL);
        fcntl(write_end_.get(), F_SETFL, flags | O_NONBLOCK);
        char block[4096] = {};
        while (write(write_end_.get(), block, sizeof(block)) > 0) {
        }
        fcntl(write_end_.get(), F_SETFL, flags);
    }

    // Runs in the helper: one read of up to 1 MiB frees room so the blocked write can finish. A
    // failing read ends the helper with code 1.
    void Drain() {
        std::vector<char> block(1 << 20);
        if (read(read_end_.get(), block.data(), block.size()) < 0) _exit(1);
    }

    // The fgets tests move read_end_ into a stdio stream with release().
    UniqueFd read_end_, write_end_;

  private:
    struct sigaction saved_ {};
    pid_t helper_ = -1;
};

// Two interruptions come before a line. The call must retry through both, return the line and
// leave the caller's errno unchanged.
TEST_F(Interrupted, FgetsRetriesAndKeepsErrno) {
    UniqueFile stream(fdopen(read_end_.release(), "r"));
    int fd = write_end_.get();
    StartHelper(2, [fd] {
        if (write(fd, "line\n", 5) != 5) _exit(1);
    });
    // Closing the parent's write end leaves the helper's copy as the only writer.
    write_end_.reset();
    char line[32];
    // EDOM serves as a marker that no read sets, so any change shows the call overwrote errno.
    errno = EDOM;
    EXPECT_STREQ(VLIBCProcFgets(line, sizeof(line), stream.get()), "line\n");
    EXPECT_EQ(errno, EDOM);
}

// With five interruptions before the data, the call gives up and returns null. Unlike the write
// below, it leaves errno as the caller set it.
TEST_F(Interrupted, FgetsGivesUpAfterThreeInterruptions) {
    UniqueFile stream(fdopen(read_end_.release(), "r"));
    int fd = write_end_.get();
    StartHelper(5, [fd] {
        if (write(fd, "line\n", 5) != 5) _exit(1);
    });
    char line[32];
    errno = EDOM;
    EXPECT_EQ(VLIBCProcFgets(line, sizeof(line), stream.get()), nullptr);
    EXPECT_EQ(errno, EDOM);
}

// FillPipe makes the one-byte write block. The helper drains after two signals, so the write must
// retry through both and return 1.
TEST_F(Interrupted, WriteRetriesAndKeepsErrno) {
    FillPipe();
    StartHelper(2, [this] { Drain(); });
    errno = EDOM;
    EXPECT_EQ(VLIBCProcWrite(write_end_.get(), "x", 1), 1);
    EXPECT_EQ(errno, EDOM);
}

// A write that fails tells why, for the caller's log line.
TEST_F(Interrupted, WriteGivesUpAfterThreeInterruptionsAndSaysWhy) {
    // After five signals the write gives up before the drain, returning -1 with errno EINTR.
    // TearDown then waits out the helper, whose drain still runs.
    FillPipe();
    StartHelper(5, [this] { Drain(); });
    errno = EDOM;
    EXPECT_EQ(VLIBCProcWrite(write_end_.get(), "x", 1), -1);
    EXPECT_EQ(errno, EINTR);
}

}  // namespace
