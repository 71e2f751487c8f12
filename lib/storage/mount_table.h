#pragma once

#include <mntent.h>

#include <functional>

// The kernel's table of mounts, as the storage queries read it.

inline constexpr char kProcMounts[] = "/proc/mounts";

// Calls visit for each entry of /proc/mounts, in its order, leaving out the
// "aufs" layers; visit returns false to stop. false when the table cannot be
// opened (errno tells why).
[[nodiscard]] bool ForEachMount(const std::function<bool(const mntent&)>& visit);
