#include "tests/sandbox/other_user.h"

namespace sandbox {

std::string ShellWord(std::string_view script) {
    std::string word = "'";
    for (char c : script) {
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
    return "timeout -s KILL " + std::to_string(kOtherUserDeadlineSeconds) +
           " setpriv --reuid=" + id + " --regid=" + id +
           " --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs -- /bin/sh -c " +
           ShellWord(script);
}

std::string AsOtherUserInBackground(std::string_view script) {
    return AsOtherUser(script) + " </dev/null >/dev/null 2>&1 &";
}

std::string OtherUserPlants(std::string_view plant, std::string_view hold) {
    if (hold.empty()) return AsOtherUser(plant);
    constexpr char kReady[] = "/tmp/.other-user-ready";
    return AsOtherUserInBackground(std::string(plant) + "\ntouch " + kReady + "\n" +
                                   std::string(hold)) +
           "\nfor i in $(seq 1 400); do [ -e " + kReady + " ] && break; sleep 0.05; done; rm -f " +
           kReady;
}

}  // namespace sandbox
