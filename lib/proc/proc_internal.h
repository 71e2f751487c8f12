#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <string>
#include <vector>

// Pieces shared by the fork, run-and-wait and pipe operations (lib/proc_*.cpp).

inline constexpr char kDevNullPath[] = "/dev/null";

// The search path of every program the library starts, whatever the caller's:
// some command lines name their tool without a path ("cp -f ..."), and a
// folder another user can write must never supply it.
inline constexpr char kChildSearchPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// The vector execv gets: path, the arguments up to a null, null. false when it
// cannot be allocated.
[[nodiscard]] bool CollectArgv(const char* path, va_list args, std::vector<char*>& argv) noexcept;

// waitpid for one child, repeated while interrupted by a signal.
[[nodiscard]] pid_t WaitChild(pid_t pid, int* status);

// Child side: makes fd the descriptor target (0, 1 or 2) for the program to
// come. A descriptor that already has that number only loses its close-on-exec
// flag; false when that fcntl (or the dup2) fails.
[[nodiscard]] bool PlaceOn(int fd, int target);

// Child side: the child is killed when the process that started it ends, so
// that nothing it runs outlives the program (a killed updater must leave no cp
// writing to the boot partition). parent is the starter's pid, taken before the
// fork: a starter that is already gone ends the child at once. The signal
// survives exec but not a further fork: shell lines exec their last command.
// Only system calls: safe in a vfork child.
void DieWithParent(pid_t parent);

// Child side of a fork (not a vfork): PATH becomes kChildSearchPath.
void UseChildSearchPath();

// The environment for an exec from a vfork child, built beforehand: the
// caller's with PATH set to kChildSearchPath.
class ChildEnvironment {
  public:
    ChildEnvironment() noexcept;
    // Null when it could not be built.
    char* const* get() const { return built_ ? pointers_.data() : nullptr; }

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
    bool built_ = false;
};

// Child side: "/dev/null" on standard input, output and error.
void NullStdio();

// Child side: closes every descriptor from 3 up to the open-files limit minus one.
void CloseDescriptorsFrom3();
