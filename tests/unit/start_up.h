#pragma once

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "updater/driver/startup.h"

// Unit tests set the settings through the program's own door: start-up with a
// command line, in the sandbox's environment.
namespace startup {

// Start-up with these arguments after argv[0]; none of them may end the process.
inline void With(std::vector<std::string> args) {
    args.insert(args.begin(), "/volume1/upd@te/updater");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const std::unique_ptr<SettingsWriter> writer = ClaimSettingsWriter();
    ASSERT_TRUE(writer);
    ASSERT_FALSE(UPDTStartUp(static_cast<int>(args.size()), argv.data(), *writer));
}

// The network-install environment is the one without "/initrd" (a folder the
// sandbox binds; the test's own mount namespace may take it away).
inline void SetNetworkInstall(bool network_install) {
    if (network_install) {
        umount2("/initrd", MNT_DETACH);
        rmdir("/initrd");
        ASSERT_NE(access("/initrd", F_OK), 0);
    } else {
        mkdir("/initrd", 0755);
        ASSERT_EQ(access("/initrd", F_OK), 0);
    }
}

}  // namespace startup
