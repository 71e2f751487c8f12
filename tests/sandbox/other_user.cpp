/*
 * Builds shell command lines that run a script as the unprivileged other user through setpriv,
 * under a SIGKILL timeout. A script can also be left in the background, and the caller's line can
 * wait for it. OtherUserPlants and OtherUserStarts work together: the background script touches
 * kOtherUserReady, and AwaitReady polls for that file and removes it before the caller's line goes
 * on.
 */
#include "tests/sandbox/other_user.h"

#include "tests/sandbox/host_files.h"

namespace sandbox {
namespace {

// Waits (at most 20 seconds) until the user's command is ready.
std::string AwaitReady() {
    // The loop runs 400 × 0.05 s = 20 s at most and ends early once the marker exists. The marker
    // is removed either way, so a later wait never sees a stale one.
    return std::string("\nfor i in $(seq 1 400); do [ -e ") + kOtherUserReady +
           " ] && break; sleep 0.05; done; rm -f " + kOtherUserReady;
}

}  // namespace

RunOptions WithRunDeadline(const std::string& before) {
    RunOptions options;
    options.before = before;
    options.timeout = kOtherUserRunDeadline;
    return options;
}

std::string ShellWord(std::string_view script) {
    std::string word = "'";
    for (char c : script) {
        // Each quote closes the quoted word, adds an escaped quote and reopens the word: it's
        // becomes 'it'\''s'.
        if (c == '\'') {
            word += "'\\''";
        } else {
            word += c;
        }
    }
    return word + "'";
}

std::string AsOtherUser(std::string_view script) {
    const std::string id = std::to_string(kOtherUid);
    // timeout wraps setpriv, so the user's shell and everything started under it get SIGKILL after
    // kOtherUserDeadlineSeconds.
    return "timeout -s KILL " + std::to_string(kOtherUserDeadlineSeconds) +
           " setpriv --reuid=" + id + " --regid=" + id +
           " --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs -- /bin/sh -c " +
           ShellWord(script);
}

std::string AsOtherUserInBackground(std::string_view script) {
    return AsOtherUser(script) + " </dev/null >/dev/null 2>&1 &";
}

std::string OtherUserPlants(std::string_view plant, std::string_view hold) {
    // With no hold, plant runs in the foreground, so the line returns when plant ends and needs no
    // readiness wait.
    if (hold.empty()) return AsOtherUser(plant);
    // The marker is touched only after plant, so the wait ends once plant is done, while hold goes
    // on in the background.
    return OtherUserStarts(std::string(plant) + "\ntouch " + kOtherUserReady + "\n" +
                           std::string(hold));
}

std::string OtherUserStarts(std::string_view script) {
    return AsOtherUserInBackground(script) + AwaitReady();
}

void InstallOtherUserTool(Appliance& box) {
    WriteHostFile(box.HostPath(kOtherUserTool), ReadHostFile(SANDBOX_OTHER_USER_TOOL), 0755);
}

}  // namespace sandbox
