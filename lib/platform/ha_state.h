#pragma once

// State of the high-availability cluster on this node, as the cluster leaves it
// in marker files and in the appliance's configuration. A marker counts only as
// a trusted file of root (lib/files/trusted_file.h).

inline constexpr char kHaRunningMarker[] = "/tmp/.ha.running";
inline constexpr char kHaNotRunningMarker[] = "/tmp/.ha.not.running";
inline constexpr char kHaRoleActiveMarker[] = "/tmp/ha_role_active";

// 1 when the cluster service runs on this node, else 0. A negative answer from
// the configuration is remembered in /tmp/.ha.not.running; a positive one is not.
[[nodiscard]] int HAIsRunning();

// 1 when the cluster runs and this node holds the active role, else 0.
[[nodiscard]] int HAIsRoleActive();
