// The demo: a complete update on a simulated appliance in the sandbox, with the
// progress file drawn as a live progress bar.
#include <fcntl.h>
#include <sys/file.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sandbox/update_scenario.h"

namespace {

using sandbox::UpdateScenario;

void Section(const std::string& title) { std::cout << "\n=== " << title << " ===\n"; }

// Reads the progress record as other programs do: under a shared lock, up to
// the second colon.
std::string ReadProgress(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buffer[32] = {};
    flock(fd, LOCK_SH);
    ssize_t n = read(fd, buffer, sizeof(buffer) - 1);
    flock(fd, LOCK_UN);
    close(fd);
    std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    size_t second = text.find(':', text.find(':') + 1);
    return second == std::string::npos ? "" : text.substr(0, second);
}

const char* StageName(char letter) {
    switch (letter) {
        case 'A': return "checks";
        case 'P': return "boot media";
        case 'C': return "staging";
        case 'R': return "done, installs at next boot";
        case 'S': return "done";
        default: return "";
    }
}

void DrawBar(const std::string& record) {
    if (record.size() < 3) return;
    int value = std::stoi(record.substr(2));
    int filled = value < 0 ? 0 : value / 4;
    std::string bar = std::string(static_cast<size_t>(filled), '#') +
                      std::string(static_cast<size_t>(25 - filled), '.');
    // On a terminal the bar is redrawn in place; elsewhere each record gets a line.
    static const bool terminal = isatty(STDOUT_FILENO);
    printf(terminal ? "\r  [%s] %-6s %-30s" : "  [%s] %-6s %s\n", bar.c_str(), record.c_str(),
           StageName(record[0]));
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

int RunWithProgressBar(UpdateScenario& scenario) {
    const std::string progress = scenario.box().HostPath("/tmp/update.progress");
    auto run = std::async(std::launch::async, [&] { return scenario.Run(); });
    std::string last;
    while (run.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        std::string record = ReadProgress(progress);
        if (record != last) DrawBar(last = record);
    }
    DrawBar(ReadProgress(progress));
    std::cout << "\n";
    return run.get().exit_status;
}

}  // namespace

int main() {
    try {
        sandbox::EnterPrivateMountNamespace();
        std::cout << "Building a simulated appliance: KOS 7.1-42218 on a RAID model, with an\n"
                     "unpacked update to 7.2-42962 in /volume1/upd@te (a 40 MB system image,\n"
                     "kernel, ramdisk, GRUB files, packages, index database, manifests)...\n";
        UpdateScenario scenario(256, 40 * 1024);

        scenario.box().WithDeviceFiles("/dev/velkboot2", [](const std::string& root) {
            ListFiles("Boot partition /dev/velkboot2 before:", root);
        }, true);

        Section("Running /volume1/upd@te/updater");
        int status = RunWithProgressBar(scenario);
        std::cout << "exit status: " << status << "\n";

        Section("After the update");
        scenario.box().WithDeviceFiles("/dev/velkboot2", [](const std::string& root) {
            ListFiles("Boot partition /dev/velkboot2:", root);
        }, true);
        ListFiles("Target volume /volume1:", scenario.box().HostPath("/volume1"));
        std::cout << "/volume1/checksum.velk: " << scenario.box().ReadFile("/volume1/checksum.velk");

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
        int again = scenario.Run().exit_status;
        std::cout << "exit status: " << again << ", progress file: \""
                  << scenario.box().Progress() << "\"\n";
        for (const sandbox::LogLine& line : scenario.box().Syslog().Lines()) {
            std::cout << "  " << line.message << "\n";
        }
        return status;
    } catch (const std::exception& e) {
        std::cerr << "demo: " << e.what() << "\n";
        return 1;
    }
}
