// The operator at a terminal: with a pseudo-terminal as standard error the
// program shows its log lines, its progress as a bar and why it stopped; with
// a pipe or a file there it writes nothing more than it always has; and a
// terminal that holds its output or hangs up never holds up or fails the run.
#include <gtest/gtest.h>
#include <syslog.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "tests/case_name.h"
#include "tests/sandbox/other_user.h"
#include "tests/sandbox/pseudo_terminal.h"
#include "tests/sandbox/update_scenario.h"
#include "updater/base/exit_codes.h"

namespace {

using sandbox::Appliance;
using sandbox::OutputPipe;
using sandbox::PseudoTerminal;
using sandbox::RunOptions;
using sandbox::UpdateScenario;

// Long enough for a whole update of the sanitizer build on a busy machine; a
// run that waits for its terminal fails here.
constexpr std::chrono::seconds kRunDeadline{180};
constexpr char kSuccess[] =
    "Congratulations!! The update has been completed!! Do configupdate when next bootup.";
const std::vector<std::string> kSuccessLog = {
    "Start of the update...", "Upgrade from version 7.1.42218 to version 7.2.42962", kSuccess};

RunOptions On(int stderr_fd, const std::string& before = "") {
    RunOptions options;
    options.stderr_fd = stderr_fd;
    options.before = before;
    options.timeout = kRunDeadline;
    return options;
}

// The update as another user (uid 1000, no capabilities) starts it.
RunOptions AsOtherUser(int stderr_fd) {
    RunOptions options = On(stderr_fd);
    options.program = "/bin/sh";
    return options;
}
const std::vector<std::string> kOtherUserUpdate = {
    "-c", sandbox::AsOtherUser(std::string("exec ") + sandbox::kUpdaterPath)};

const char* LevelOf(int severity) {
    switch (severity) {
        case LOG_CRIT:
            return "critical";
        case LOG_ERR:
            return "error";
        case LOG_INFO:
            return "info";
        case LOG_DEBUG:
            return "debug";
        default:
            return "?";
    }
}

void ExpectTidyEnd(const std::string& screen) {
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen.back(), '\n') << screen;
}

TEST(Terminal, UpdateShowsEveryLogLineAndABar) {
    UpdateScenario scenario;
    PseudoTerminal terminal;
    auto r = scenario.Run({}, On(terminal.program_side()));
    const std::string screen = terminal.Screen();
    ASSERT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(r.out, "");

    // Every line syslog got, in order, with its level; the bar below them.
    const std::vector<std::string> lines = sandbox::ScreenLines(screen);
    size_t at = 0;
    for (const sandbox::LogLine& logged : scenario.box().Syslog().Lines()) {
        const std::string expected = std::string(LevelOf(logged.severity)) + ": " + logged.message;
        while (at < lines.size() && lines[at] != expected) ++at;
        ASSERT_LT(at, lines.size()) << "missing or out of order: " << expected << "\n" << screen;
    }
    // The bar is redrawn in place through the stages and ends full.
    EXPECT_NE(screen.find("\r[#"), std::string::npos) << screen;
    EXPECT_NE(screen.find("boot media"), std::string::npos);
    EXPECT_NE(screen.find("staging"), std::string::npos);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "[########################################] 100%  done");
    EXPECT_EQ(lines.back(), "");  // a finished run says nothing more
    ExpectTidyEnd(screen);
    // The bar never wraps, so that it can be drawn again in place.
    for (const std::string& line : lines) {
        if (line.rfind('[', 0) == 0) {
            EXPECT_LT(line.size(), 100u) << line;
        }
    }

    // The channels others read are as after any update.
    EXPECT_EQ(scenario.box().Progress(), "R:0:        ");
    EXPECT_EQ(scenario.box().UpdateLog(), kSuccessLog);
}

TEST(Terminal, NonRootRunSaysWhyItStopped) {
    UpdateScenario scenario;
    PseudoTerminal terminal(100, sandbox::kOtherUid);  // the user's own terminal
    auto r = scenario.Run(kOtherUserUpdate, AsOtherUser(terminal.program_side()));
    const std::string screen = terminal.Screen();
    ASSERT_NE(r.exit_status, 0);
    const std::vector<std::string> lines = sandbox::ScreenLines(screen);
    ASSERT_GE(lines.size(), 2u) << screen;
    EXPECT_EQ(lines[lines.size() - 2], "updater: stopped with exit status " +
                                           std::to_string(r.exit_status) +
                                           ": it must be run as root (it runs as uid 1000)")
        << screen;
    EXPECT_TRUE(std::regex_search(
        screen, std::regex(R"(\nerror: updater:\d+ failed to open /run/velkupdate\.lock )"
                           R"(\[Permission denied\]\n)")))
        << screen;
    ExpectTidyEnd(screen);
}

struct StopCase {
    const char* name;
    std::vector<std::string> args;
    const char* before;
    std::string path_env = "/usr/sbin:/usr/bin:/sbin:/bin";
    const char* last_line;
    const char* logged;  // a line shown above it (regex)
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class EarlyStops : public testing::TestWithParam<StopCase> {};

// Runs that stop before any work say why in their last line.
TEST_P(EarlyStops, SayWhyInTheirLastLine) {
    const StopCase& c = GetParam();
    Appliance box;
    PseudoTerminal terminal;
    RunOptions options = On(terminal.program_side(), c.before);
    options.path_env = c.path_env;
    if (c.path_env.find("upd@te") != std::string::npos) options.program = "updater";
    auto r = box.Run(c.args, options);
    const std::string screen = terminal.Screen();
    EXPECT_NE(r.exit_status, 0);
    const std::vector<std::string> lines = sandbox::ScreenLines(screen);
    ASSERT_GE(lines.size(), 2u) << screen;
    EXPECT_EQ(lines[lines.size() - 2], c.last_line) << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex(c.logged))) << screen;
    ExpectTidyEnd(screen);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, EarlyStops,
    testing::Values(
        // Found through PATH, the program takes the volume's archive folder.
        StopCase{
            .name = "ArchiveFolderMissing",
            .args = {"-v", "/volume9"},
            .before = "",
            .path_env = "/volume1/upd@te:/usr/sbin:/usr/bin:/sbin:/bin",
            .last_line =
                "updater: stopped with exit status 3: the archive folder cannot be entered, or "
                "others may change it",
            .logged =
                R"(\nerror: updater:\d+ fail to chdir, errno = 2, No such file or directory\n)"},
        StopCase{.name = "RefusedOption",
                 .args = {"-z"},
                 .before = "",
                 .path_env = "/usr/sbin:/usr/bin:/sbin:/bin",
                 .last_line = "updater: stopped with exit status 255",
                 .logged = R"(\nerror: updater:\d+ updater: invalid option \[\?\]\n)"},
        StopCase{.name = "OnDiskCheckOnANormalSystem",
                 .args = {"-d", "/volume1"},
                 .before = "",
                 .path_env = "/usr/sbin:/usr/bin:/sbin:/bin",
                 .last_line =
                     "updater: stopped with exit status 255: -d works only in the network-install "
                     "environment",
                 .logged = R"(\nerror: updater:\d+ Bad parameters: is network install: 0\n)"},
        // Another update holds the lock for a moment: the run says it waits,
        // then goes on (and stops here at the archive's missing VERSION).
        StopCase{.name = "AnotherUpdateRunning",
                 .args = {},
                 .before = "flock /run/velkupdate.lock sleep 2 & sleep 0.5",
                 .path_env = "/usr/sbin:/usr/bin:/sbin:/bin",
                 .last_line =
                     "updater: stopped with exit status 7: the archive's version record (VERSION) "
                     "is missing or invalid",
                 .logged =
                     R"(\nerror: updater:\d+ another update is running: waiting for it to end\n)"}),
    CaseName());

// A terminal that holds its output (Ctrl-S) for the whole run, or hangs up in
// the middle of it, changes nothing: the update completes as always.
TEST(Terminal, HeldOutputDoesNotHoldTheUpdate) {
    UpdateScenario scenario;
    PseudoTerminal terminal;
    terminal.StopOutput();
    auto r = scenario.Run({}, On(terminal.program_side()));
    terminal.ResumeOutput();
    terminal.Screen();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(scenario.box().Progress(), "R:0:        ");
    EXPECT_EQ(scenario.box().UpdateLog(), kSuccessLog);
}

TEST(Terminal, HangUpDoesNotFailTheUpdate) {
    UpdateScenario scenario;
    PseudoTerminal terminal;
    terminal.HangUpOnceShown("boot media");
    auto r = scenario.Run({}, On(terminal.program_side()));
    const std::string screen = terminal.Screen();
    EXPECT_NE(screen.find("boot media"), std::string::npos);
    EXPECT_EQ(screen.find(kSuccess), std::string::npos);  // it had gone by then
    EXPECT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(scenario.box().Progress(), "R:0:        ");
    EXPECT_EQ(scenario.box().UpdateLog(), kSuccessLog);
}

// With a pipe or a file as standard error the program writes there what it
// always has: nothing of its own (the option parser's complaint about a
// refused option is the C library's), in every kind of run.
TEST(Terminal, PipeOrFileGetsNothingMore) {
    const std::string refused = std::string(sandbox::kUpdaterPath) + ": invalid option -- 'z'\n";
    UpdateScenario scenario;
    {
        OutputPipe pipe;
        auto r = scenario.Run({}, On(pipe.program_side()));
        ASSERT_EQ(r.exit_status, 0) << scenario.box().Syslog().Dump();
        EXPECT_EQ(pipe.Text(), "");
        EXPECT_EQ(r.out, "");
    }
    {
        OutputPipe pipe;
        auto r = scenario.Run(kOtherUserUpdate, AsOtherUser(pipe.program_side()));
        EXPECT_NE(r.exit_status, 0);
        EXPECT_EQ(pipe.Text(), "");
    }
    {
        OutputPipe pipe;
        auto r = scenario.Run({"-z"}, On(pipe.program_side()));
        EXPECT_EQ(r.exit_status, UPDT_ERR_REFUSED);
        EXPECT_EQ(pipe.Text(), refused);
    }
    // Standard error into a file.
    auto r = scenario.Run({"-z"}, On(-1));
    EXPECT_EQ(r.exit_status, UPDT_ERR_REFUSED);
    EXPECT_EQ(r.err, refused);
    r = scenario.Run({"-d", "/volume1"}, On(-1));
    EXPECT_EQ(r.exit_status, 255);
    EXPECT_EQ(r.err, "");
    r = scenario.Run(kOtherUserUpdate, AsOtherUser(-1));
    EXPECT_NE(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
}

// Help goes to standard output as always; the terminal shows the start line.
TEST(Terminal, HelpStillGoesToStandardOutput) {
    Appliance box;
    PseudoTerminal terminal;
    auto r = box.Run({"-h"}, On(terminal.program_side()));
    const std::string screen = terminal.Screen();
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find(" -b: update bios.\n"), std::string::npos);
    EXPECT_TRUE(
        std::regex_match(screen, std::regex(R"(error: updater:\d+ Start of the updater\.\.\.\n)")))
        << screen;
}

}  // namespace
