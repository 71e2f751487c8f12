#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// Keys and signatures for the tests of lib/signature/, made by the real
// minisign tool (never by the code under test), in a temporary folder that
// any user may use.
namespace minisigntool {

// Runs argv[0] (searched in PATH) with argv, its standard output dropped:
// its exit status, or -1 when it could not run or did not exit.
inline int Run(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A new folder under $TMPDIR (or /tmp), removed with its contents.
class TempFolder {
  public:
    TempFolder() {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/signature.XXXXXX";
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

struct KeyPair {
    std::string public_key;  // the path of each file
    std::string secret_key;
};

// A new key pair without a password: folder/name.pub and folder/name.key.
inline KeyPair MakeKeyPair(const std::string& folder, const std::string& name) {
    KeyPair pair{folder + "/" + name + ".pub", folder + "/" + name + ".key"};
    EXPECT_EQ(Run({"minisign", "-G", "-W", "-f", "-p", pair.public_key, "-s", pair.secret_key}), 0)
        << "minisign -G " << name;
    return pair;
}

enum class Kind { kPrehashed, kLegacy };

// Signs file with the trusted comment into signature (a path): the
// signature file's text.
inline std::string Sign(const KeyPair& pair, const std::string& file, const std::string& comment,
                        const std::string& signature, Kind kind = Kind::kPrehashed) {
    std::vector<std::string> argv = {"minisign", "-S",    "-s", pair.secret_key, "-m", file,
                                     "-t",       comment, "-x", signature};
    if (kind == Kind::kLegacy) argv.emplace_back("-l");
    EXPECT_EQ(Run(argv), 0) << "minisign -S " << file;
    return ReadFile(signature);
}

// The key id as stored (8 bytes), from the hexadecimal number minisign
// prints in a public key's comment ("minisign public key D5013EBE0AA32DC7"):
// the number is the stored bytes read as a little-endian integer, printed
// without leading zeros (one key in sixteen has fewer than 16 digits).
inline std::array<unsigned char, 8> KeyIdFromComment(const std::string& key_text) {
    std::array<unsigned char, 8> id{};
    const std::string first_line = key_text.substr(0, key_text.find('\n'));
    const std::string hex = first_line.substr(first_line.rfind(' ') + 1);
    EXPECT_TRUE(!hex.empty() && hex.size() <= 16 &&
                hex.find_first_not_of("0123456789ABCDEF") == std::string::npos)
        << first_line;
    uint64_t number = std::stoull(hex, nullptr, 16);
    for (unsigned char& byte : id) {
        byte = static_cast<unsigned char>(number & 0xFF);
        number >>= 8;
    }
    return id;
}

}  // namespace minisigntool
