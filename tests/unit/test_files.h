#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

// Helpers for unit tests that run inside a sandbox and work on real paths.
namespace testfiles {

inline void Write(const std::string& path, const std::string& content, mode_t mode = 0644) {
    unlink(path.c_str());
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
}

inline std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Runs fn in a child process and gives its result (its exit status): for code
// that keeps process-wide state, such as the cached platform flags.
inline int InChild(const std::function<int()>& fn) {
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The child never returns into the test program, whatever fn does.
        try {
            _exit(fn() & 0xff);
        } catch (...) {
            _exit(255);
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testfiles
