/*
 * Runs the version hook tables. The running build is read once, and each row up to the end row is
 * checked against it. A selected row's action runs in a forked child, and the child's exit status
 * becomes the row's result. A failed pre-hook stops the run only for a hard row; post-hook
 * failures are logged and the run still returns 0.
 */
#include "updater/hooks/hooks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/proc/proc.h"
#include "updater/base/build_number.h"
#include "updater/base/paths.h"
#include "updater/hooks/ha_prehook.h"
#include "updater/hooks/vault_hook.h"

namespace {

constexpr char kLogTag[] = "updater_hook";
constexpr int kBuildNumberSize = 16;
// The vault re-key row runs only on builds up to and including this one.
constexpr uint32_t kVaultRekeyLastBuild = 23722;

int NoAction() {
    return 0;
}

// A hook is added by adding a row before the end row.
constexpr UPDT_HOOK_ENTRY kPreHooks[] = {
    {0, NoAction, HOOK_TYPE_HARD},
    {0, UPDTHookPreHA, HOOK_TYPE_HARD},
    {kVaultRekeyLastBuild, UpdateVelkPKIVaultKey, HOOK_TYPE_SOFT},
    {0, nullptr, 0},
};

constexpr UPDT_HOOK_ENTRY kPostHooks[] = {
    {0, NoAction, HOOK_TYPE_HARD},
    {0, nullptr, 0},
};

// The running build; 0 (every bounded row selected) when it cannot be read.
uint32_t RunningBuild() {
    const SystemBuildNumber build = ReadSystemBuildNumber(kBuildNumberSize);
    // A failed read gives build 0, which every bounded row's version is at least, so all rows then
    // run.
    if (build.result <= 0) {
        VLOG_ERR("Failed to get buildnum from %s", kSystemVersionFile);
        return 0;
    }
    return build.number;
}

}  // namespace

int UPDTHookForkAction(UPDT_HOOK_ACTION action) {
    pid_t pid = VLIBCProcForkCloseIO();
    if (pid < 0) {
        VLOG_ERR("fork failed");
        return -1;
    }
    if (pid == 0) _exit(action());  // no exit handlers, no flush of inherited buffers
    int status = 0;
    // Waits again whenever a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Such an action still counts as done; the line tells that it never finished.
    if (WIFSIGNALED(status)) {
        VLOG_ERR("hook action killed by signal %d (%s)", WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    }
    return (status >> 8) & 0xff;  // the exit status; 0 for a child a signal ended
}

int UPDTHookEntryRun(const UPDT_HOOK_ENTRY* entry, uint32_t build) {
    if (!entry || !entry->action) {
        VLOG_ERR("bad parameter");
        return -1;
    }
    int result = 0;
    if (entry->version == 0) {
        result = UPDTHookForkAction(entry->action);
    } else if (entry->version >= build) {
        VLOG_ERR("execute hook action for version: %d", static_cast<int>(entry->version));
        result = UPDTHookForkAction(entry->action);
    }
    // Only a selected row can fail here; the log shows the row's version, which is 0 for a row
    // that runs on every build.
    if (result != 0) VLOG_ERR("failed to execute action: %d", static_cast<int>(entry->version));
    return result;
}

int UPDTHookTableRun(const UPDT_HOOK_ENTRY* table, int kind, uint32_t build) {
    // Each table must end with a row without an action, because the loop stops only there.
    for (const UPDT_HOOK_ENTRY* row = table; row->action; ++row) {
        int result = UPDTHookEntryRun(row, build);
        if (result == 0) continue;
        // Any kind other than pre is handled as post: a failure is logged and the loop goes on.
        if (kind != UPDT_HOOK_KIND_PRE) {
            VLOG_ERR("post-hook of version %d failed, err=%d", static_cast<int>(row->version),
                     result);
        } else if (row->type == HOOK_TYPE_HARD) {
            VLOG_ERR("upgrade flow is interruptted by hard type pre-hook, err=%d", result);
            // The hard row's code is returned, and the rows after it do not run.
            return result;
        }
    }
    return 0;
}

int UPDTHookRun(int kind) {
    uint32_t build = RunningBuild();
    return UPDTHookTableRun(kind == UPDT_HOOK_KIND_PRE ? kPreHooks : kPostHooks, kind, build);
}

int RunPreHookMode() {
    return UPDTHookRun(UPDT_HOOK_KIND_PRE);
}

int RunPostHookMode() {
    return UPDTHookRun(UPDT_HOOK_KIND_POST);
}
