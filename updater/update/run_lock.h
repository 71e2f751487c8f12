#pragma once

#include "lib/raii.h"

// One update at a time: two updates at once would share the archive, the
// staged files, the backup folder and the fixed temporary files. The lock is
// held for the life of the owner; a second update waits until the first ends.
// A lock file that cannot be opened is logged and the update goes on unlocked.
class UpdateRunLock {
  public:
    UpdateRunLock();

  private:
    UniqueFd fd_;  // closed with the owner (or with the process): that releases the lock
};

inline constexpr char kUpdateRunLockPath[] = "/run/velkupdate.lock";
