// The demo: a complete update on a simulated appliance in the sandbox, with the
// progress file drawn as a live progress bar.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::UpdateScenario;

void Section(const std::string& title) {
    std::cout << "\n=== " << title << " ===\n";
}

// The stage a progress record names, in words.
const char* StageName(char letter) {
    switch (letter) {
        case 'A':
            return "checking the archive";
        case 'P':
            return "updating the boot media";
        case 'C':
            return "staging the system image";
        case 'R':
        case 'S':
            return "done: the new system installs at the next boot";
        default:
            return "";
    }
}

// How far the whole run is: the boot media fill the first half of the bar,
// the staging the second, the final record all of it.
int OverallPercent(char letter, int value) {
    switch (letter) {
        case 'P':
            return value / 2;
        case 'C':
            return 50 + value / 2;
        case 'R':
        case 'S':
            return 100;
        default:
            return 0;
    }
}

// One progress record drawn as a bar: redrawn in place on a terminal, a line
// of its own elsewhere.
void DrawRecord(const std::string& record) {
    const char letter = record[0];
    const int value = std::stoi(record.substr(2));
    static int percent = 0;
    std::string words = StageName(letter);
    if (value < 0) {
        words = "failed while " + words + " (exit status " + std::to_string(-value) + ")";
    } else {
        percent = OverallPercent(letter, value);
    }
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                            std::string(static_cast<size_t>(kWidth - filled), '.');
    static const bool terminal = isatty(STDOUT_FILENO);
    printf(terminal ? "\r  [%s] %3d%%  %-7s %-48s" : "  [%s] %3d%%  %-7s %s\n", bar.c_str(),
           percent, record.c_str(), words.c_str());
    fflush(stdout);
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

// Runs the update with the progress file made a FIFO, so that every record the
// run writes reaches the bar, each shown for a moment, however fast they come.
int RunWithProgressBar(UpdateScenario& scenario) {
    constexpr auto kShown = std::chrono::milliseconds(120);
    scenario.box().RecordProgress();
    auto run = std::async(std::launch::async, [&] { return scenario.Run(); });
    size_t drawn = 0;
    for (;;) {
        const bool ended = run.wait_for(kShown) == std::future_status::ready;
        const std::vector<std::string> records = scenario.box().ProgressRecords();
        if (drawn < records.size()) {
            DrawRecord(records[drawn++]);
        } else if (ended) {
            break;
        }
    }
    std::cout << "\n  every record the run wrote:";
    for (const std::string& record : scenario.box().ProgressRecords()) std::cout << " " << record;
    std::cout << "\n";
    return run.get().exit_status;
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

        Section("Running /volume1/upd@te/updater");
        int status = RunWithProgressBar(scenario);
        std::cout << "exit status: " << status << "\n";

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
        scenario.box().Syslog().Clear();
        const size_t before = scenario.box().ProgressRecords().size();
        int again = scenario.Run().exit_status;
        std::cout << "exit status: " << again << ", progress records:";
        const std::vector<std::string> records = scenario.box().ProgressRecords();
        for (size_t i = before; i < records.size(); ++i) std::cout << " " << records[i];
        std::cout << "\n";
        for (const sandbox::LogLine& line : scenario.box().Syslog().Lines()) {
            std::cout << "  " << line.message << "\n";
        }
        return status;
    } catch (const std::exception& e) {
        std::cerr << "demo: " << e.what() << "\n";
        return 1;
    }
}
