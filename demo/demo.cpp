// The demo: a simulated appliance in the sandbox, and the updater at work on it.
#include <syslog.h>

#include <iostream>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"

namespace {

void Section(const std::string& title) { std::cout << "\n=== " << title << " ===\n"; }

// The progress file with its blanks made visible: readers stop at the second colon.
std::string Visible(const std::string& bytes) {
    std::string shown;
    for (char c : bytes) shown += c == ' ' ? std::string("\u00b7") : std::string(1, c);
    return "\"" + shown + "\" (" + std::to_string(bytes.size()) + " bytes)";
}

void Run(sandbox::Appliance& box, const std::vector<std::string>& args) {
    std::string line = "$ /volume1/upd@te/updater";
    for (const std::string& a : args) line += " " + a;
    std::cout << line << "\n";
    box.Syslog().Clear();
    sandbox::RunResult r = box.Run(args);
    std::cout << r.out;
    std::cout << "exit status: " << r.exit_status << "\n";
    for (const sandbox::LogLine& l : box.Syslog().Lines()) {
        std::cout << "  syslog " << (l.severity == LOG_ERR ? "err " : "info") << " | " << l.message
                  << "\n";
    }
}

}  // namespace

int main() {
    try {
        sandbox::EnterPrivateMountNamespace();
        sandbox::Appliance box;
        box.WriteFile("/etc.defaults/velkinfo.conf",
                      "unique=\"kos_x86_64_ks400\"\nsupportraid=\"yes\"\n");

        Section("Help");
        Run(box, {"-h"});

        Section("A refused option: progress record A:-21");
        Run(box, {"-k", "foo"});
        std::cout << "/tmp/update.progress: " << Visible(box.Progress()) << "\n";

        Section("The BIOS step of this platform");
        box.MakeDir("/volume1/upd@te");
        Run(box, {"-b", "/volume1/upd@te"});

        Section("The update log /var/log/velkupdate.log");
        std::cout << box.UpdateLogText();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "demo: " << e.what() << "\n";
        return 1;
    }
}
