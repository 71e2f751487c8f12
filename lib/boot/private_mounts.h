#pragma once

#include <functional>

// The boot partitions are mounted where no other process can reach them: the
// program moves into a mount namespace of its own (its children share it),
// which still receives the mounts of the system (a volume mounted meanwhile)
// but sends none back. No other process sees /tmp/bootmnt mounted, so none can
// enter it, hold it busy or write through it, and a killed run leaves no mount
// behind: the namespace ends with its last process.

// Moves the process into a mount namespace of its own, keeping a way back to
// the system's for WithSystemMounts: true, or false (logged) when it cannot,
// and the process stays where it was.
[[nodiscard]] bool EnterPrivateMounts();

// Runs what in the system's mount namespace (what other programs see), then
// returns to the private one and to the current folder: false when it could
// not go there or come back (logged); what did not run then. Without a private
// namespace it just runs what.
[[nodiscard]] bool WithSystemMounts(const std::function<void()>& what);
