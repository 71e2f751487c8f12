// Runs a test program inside a fresh appliance sandbox, so tests of functions
// that use fixed paths (/etc.defaults, /tmp, /dev/velkboot2, ...) never touch
// the machine's own. Usage:
//   sandbox_run [--device PATH=KIND:MIB]... -- PROGRAM [ARG]...
// KIND is ext2, ext4, vfat or none. The program's folder is bound read-only at
// /.testbin; /dev/log is left for the program to bind.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tests/sandbox/appliance.h"
#include "tests/sandbox/in_sandbox_main.h"

namespace {

sandbox::FsKind KindNamed(const std::string& name) {
    if (name == "ext2") return sandbox::FsKind::kExt2;
    if (name == "ext4") return sandbox::FsKind::kExt4;
    if (name == "vfat") return sandbox::FsKind::kVfat;
    return sandbox::FsKind::kNone;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        sandbox::EnterPrivateMountNamespace();
        sandbox::Appliance appliance;
        int i = 1;
        for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
            if (strcmp(argv[i], "--device") != 0 || i + 1 >= argc) {
                std::cerr << "sandbox_run: bad argument " << argv[i] << "\n";
                return 2;
            }
            std::string device = argv[++i];
            size_t eq = device.find('='), colon = device.find(':');
            appliance.AddDevice(device.substr(0, eq),
                                KindNamed(device.substr(eq + 1, colon - eq - 1)),
                                std::stoi(device.substr(colon + 1)));
        }
        if (i + 1 >= argc) {
            std::cerr << "usage: sandbox_run [--device PATH=KIND:MIB]... -- PROGRAM [ARG]...\n";
            return 2;
        }
        std::string program = argv[i + 1];
        std::string folder = program.substr(0, program.rfind('/'));
        std::string name = program.substr(program.rfind('/') + 1);
        appliance.BindReadOnly(folder, sandbox::kTestProgramFolder);

        sandbox::RunOptions options;
        options.program = std::string(sandbox::kTestProgramFolder) + "/" + name;
        options.bind_syslog = false;
        options.bind_updater = false;
        options.timeout = std::chrono::seconds(1800);
        std::vector<std::string> args(argv + i + 2, argv + argc);
        sandbox::RunResult result = appliance.Run(args, options);
        std::cout << result.out << std::flush;
        std::cerr << result.err << std::flush;
        if (result.timed_out) std::cerr << "sandbox_run: " << name << " timed out\n";
        return result.exit_status >= 0 ? result.exit_status : 128 + result.signal;
    } catch (const std::exception& e) {
        std::cerr << "sandbox_run: " << e.what() << "\n";
        return 2;
    }
}
