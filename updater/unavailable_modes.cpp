// Run modes whose work is not part of this build yet: each says so in the log
// and ends with status 255.
#include "lib/log.h"
#include "updater/modes.h"

namespace {

constexpr char kLogTag[] = "updater";

int Unavailable(const char* mode) {
    VLOG_ERR("%s is not available in this build", mode);
    return -1;
}

}  // namespace

int RunPreCheckMode() { return Unavailable("pre-check"); }
