#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "lib/log.h"

// Small owners for the resources the program handles by hand: descriptors,
// C streams, temporary files and ad-hoc clean-up (pipe streams to child
// programs: lib/proc/pipe_stream.h).

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    [[nodiscard]] int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

class UniqueFile {
  public:
    UniqueFile() = default;
    explicit UniqueFile(FILE* f) : f_(f) {}
    UniqueFile(UniqueFile&& other) noexcept : f_(other.release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile() { reset(); }

    [[nodiscard]] FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    [[nodiscard]] FILE* release() { return std::exchange(f_, nullptr); }
    // A stream dropped this way is closed without a report: one that was
    // written to is closed with close(), which tells whether the data went.
    void reset(FILE* f = nullptr) {
        if (f_) static_cast<void>(std::fclose(f_));
        f_ = f;
    }
    // Closes now and reports whether the close (and its flush) succeeded.
    [[nodiscard]] bool close() { return std::fclose(release()) == 0; }

  private:
    FILE* f_ = nullptr;
};

// Runs a callable when the scope ends, unless dismissed.
template <typename F>
class ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (active_) f_();
    }
    void dismiss() { active_ = false; }

  private:
    F f_;
    bool active_ = true;
};

// A temporary file name that is unlinked when the owner goes, unless it was
// renamed into place first (after which the unlink finds nothing to remove).
class TempPath {
  public:
    TempPath() = default;
    explicit TempPath(std::string path) : path_(std::move(path)) {}
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    ~TempPath() { remove(); }
    void reset(std::string path) {
        remove();
        path_ = std::move(path);
    }
    [[nodiscard]] const char* c_str() const { return path_.c_str(); }
    // The name is someone else's now: it is not removed.
    void release() { path_.clear(); }

  private:
    // Nothing there (renamed into place) is the usual end; another failure is
    // only told: a leftover temporary harms nothing but its room.
    void remove() {
        if (!path_.empty() && ::unlink(path_.c_str()) != 0 && errno != ENOENT) {
            VLogTagged(LOG_ERR, "file_temp", __LINE__, "failed to remove %s [%m]", path_.c_str());
        }
    }

    std::string path_;
};
