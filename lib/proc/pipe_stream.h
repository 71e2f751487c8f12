#pragma once

#include <cstdio>

#include "lib/proc/proc.h"

// A stream of VLIBCPopen, closed with VLIBCPclose (which waits for the child).
class UniquePipe {
  public:
    UniquePipe() = default;
    explicit UniquePipe(FILE* f) : f_(f) {}
    UniquePipe(const UniquePipe&) = delete;
    UniquePipe& operator=(const UniquePipe&) = delete;
    ~UniquePipe() { reset(); }

    [[nodiscard]] FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    void reset(FILE* f = nullptr) {
        if (f_) static_cast<void>(VLIBCPclose(f_));  // a dropped stream's child is only reaped
        f_ = f;
    }

  private:
    FILE* f_ = nullptr;
};
