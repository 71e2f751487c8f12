// The demo: a complete update on a simulated appliance in the sandbox, seen
// from a terminal as an operator sees it: the log lines and the progress file
// drawn as a live progress bar by the updater itself.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "tests/sandbox/other_user.h"
#include "tests/sandbox/pseudo_terminal.h"
#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::UpdateScenario;

void Section(const std::string& title) {
    std::cout << "\n=== " << title << " ===\n";
}

void ListFiles(const std::string& title, const std::string& root) {
    std::cout << title << "\n";
    std::vector<std::filesystem::directory_entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path().filename() != "lost+found") entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& entry : entries) {
        std::string name = entry.path().filename();
        if (entry.is_directory()) {
            printf("  %12s  %s/\n", "", name.c_str());
        } else {
            printf("  %12ju  %s\n", static_cast<uintmax_t>(entry.file_size()), name.c_str());
        }
    }
}

// Runs the updater with a terminal as its standard error, as an operator who
// starts it from a shell sees it: its log lines and its progress bar, drawn
// in place as it goes, and why it stopped. That is the demo's own terminal
// when it has one; else, or for another user, who has a terminal of their
// own, a pseudo-terminal, whose screen is printed after the run.
sandbox::RunResult RunOnTerminal(UpdateScenario& scenario,
                                 const std::vector<std::string>& args = {},
                                 sandbox::RunOptions options = {}, uid_t user = 0) {
    std::cout.flush();
    if (isatty(STDERR_FILENO) && user == 0) {
        options.stderr_fd = STDERR_FILENO;
        return scenario.Run(args, options);
    }
    sandbox::PseudoTerminal terminal(100, user);
    options.stderr_fd = terminal.program_side();
    sandbox::RunResult result = scenario.Run(args, options);
    std::cout << "(the screen of " << (user == 0 ? "a" : "the user's") << " terminal:)\n";
    for (const std::string& line : sandbox::ScreenLines(terminal.Screen())) {
        if (!line.empty()) std::cout << line << "\n";
    }
    return result;
}

void PrintRecords(const std::vector<std::string>& records, size_t from) {
    std::cout << "progress records written to /tmp/update.progress:";
    for (size_t i = from; i < records.size(); ++i) std::cout << " " << records[i];
    std::cout << "\n";
}

}  // namespace

int main() {
    try {
        sandbox::EnterPrivateMountNamespace();
        std::cout << "Building a simulated appliance: KOS 7.1-42218 on a RAID model, with an\n"
                     "unpacked update to 7.2-42962 in /volume1/upd@te (a 128 MB system image,\n"
                     "kernel, ramdisk, GRUB files, packages, index database, manifests)...\n";
        UpdateScenario scenario(512, 128 * 1024, sandbox::ImageKind::kSystemLike);

        scenario.box().WithDeviceFiles(
            "/dev/velkboot2",
            [](const std::string& root) {
                ListFiles("Boot partition /dev/velkboot2 before:", root);
            },
            true);

        Section("Running /volume1/upd@te/updater from a terminal");
        scenario.box().RecordProgress();
        int status = RunOnTerminal(scenario).exit_status;
        std::cout << "exit status: " << status << "\n";
        PrintRecords(scenario.box().ProgressRecords(), 0);

        Section("After the update");
        scenario.box().WithDeviceFiles(
            "/dev/velkboot2",
            [](const std::string& root) { ListFiles("Boot partition /dev/velkboot2:", root); },
            true);
        ListFiles("Target volume /volume1:", scenario.box().HostPath("/volume1"));
        std::cout << "/volume1/checksum.velk: "
                  << scenario.box().ReadFile("/volume1/checksum.velk");

        Section("Update log /var/log/velkupdate.log");
        std::cout << scenario.box().UpdateLogText();

        Section("Key syslog lines");
        for (const sandbox::LogLine& line : scenario.box().Syslog().Lines()) {
            for (const char* key : {"Start of the updater", "orgBuildNumber", "Start flash update",
                                    "Finish flash update", "successfully backup", "Decompress",
                                    "checksum of", "Congratulations"}) {
                if (line.message.find(key) != std::string::npos) {
                    std::cout << "  " << line.message << "\n";
                    break;
                }
            }
        }

        Section("Running the same archive again: refused, the system is not older");
        scenario.SetSystemVersion({.build = 42962});
        const size_t before = scenario.box().ProgressRecords().size();
        const int again = RunOnTerminal(scenario).exit_status;
        std::cout << "exit status: " << again << "\n";
        PrintRecords(scenario.box().ProgressRecords(), before);

        Section("Started by a user other than root");
        sandbox::RunOptions as_user;
        as_user.program = "/bin/sh";
        const std::string update = std::string("exec ") + sandbox::kUpdaterPath;
        const int refused = RunOnTerminal(scenario, {"-c", sandbox::AsOtherUser(update)}, as_user,
                                          sandbox::kOtherUid)
                                .exit_status;
        std::cout << "exit status: " << refused << "\n";
        return status;
    } catch (const std::exception& e) {
        std::cerr << "demo: " << e.what() << "\n";
        return 1;
    }
}
