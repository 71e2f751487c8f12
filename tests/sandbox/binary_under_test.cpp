#include "tests/sandbox/binary_under_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace sandbox {
namespace {

constexpr char kBinaryVariable[] = "UPDATER_TEST_BINARY";

// The archive's manifest line for the program is made from the file itself,
// under the name updater: another name would list a file the archive lacks.
std::string CheckedBinary(const std::string& path) {
    struct stat st;
    bool named_updater = path.size() > 8 && path.compare(path.size() - 8, 8, "/updater") == 0;
    if (path.front() != '/' || !named_updater || stat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        throw std::runtime_error(std::string(kBinaryVariable) + "=" + path +
                                 ": not an executable file named updater by its absolute path");
    }
    return path;
}

}  // namespace

const char* UpdaterBinaryPath() {
    static const std::string binary = [] {
        const char* chosen = getenv(kBinaryVariable);
        return chosen && *chosen ? CheckedBinary(chosen) : std::string(SANDBOX_UPDATER_BINARY);
    }();
    return binary.c_str();
}

}  // namespace sandbox
