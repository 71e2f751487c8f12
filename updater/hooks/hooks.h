#pragma once

#include <cstdint>

// Version hooks: small jobs run by "updater -k pre" and "updater -k post", one
// table row each, every selected action in a child process of its own.

// What a failed action does to the pre-hook run: nothing (soft) or stop it (hard).
inline constexpr uint32_t HOOK_TYPE_SOFT = 1;
inline constexpr uint32_t HOOK_TYPE_HARD = 2;

// UPDTHookRun's kind for the pre-hook table; any other value runs the post-hook table.
inline constexpr int UPDT_HOOK_KIND_PRE = 1;
inline constexpr int UPDT_HOOK_KIND_POST = 0;

// An action: 0 for success, anything else is a failure code.
using UPDT_HOOK_ACTION = int (*)();

// One row of a hook table; a row without an action ends the table. The fields
// keep the order of the appliance's hook record (version, action, type), padding
// and all.
// NOLINTNEXTLINE(clang-analyzer-optin.performance.Padding)
struct UPDT_HOOK_ENTRY {
    uint32_t version;  // 0: every running build; else builds up to this one (inclusive)
    UPDT_HOOK_ACTION action;
    uint32_t type;  // HOOK_TYPE_SOFT or HOOK_TYPE_HARD; only the pre-hook run reads it
};

// Runs the pre-hook table (kind UPDT_HOOK_KIND_PRE) or the post-hook table for
// the running build (buildnumber of /etc.defaults/VERSION, 0 when unreadable).
// 0, or in the pre-hook run the failure code of the first hard row that failed.
[[nodiscard]] int UPDTHookRun(int kind);

// Runs the rows of table up to its end row for build, as UPDTHookRun does.
[[nodiscard]] int UPDTHookTableRun(const UPDT_HOOK_ENTRY* table, int kind, uint32_t build);

// Runs one row if build selects it: the action's result, 0 for a row that is
// not selected, -1 for a missing row.
[[nodiscard]] int UPDTHookEntryRun(const UPDT_HOOK_ENTRY* entry, uint32_t build);

// Runs action in a child process with /dev/null as its standard input, output
// and error: the child's exit status (the low 8 bits of the action's result; 0
// for a child that a signal ended), or -1 when it cannot be created.
[[nodiscard]] int UPDTHookForkAction(UPDT_HOOK_ACTION action);

// -k pre and -k post as run modes; their exit status.
[[nodiscard]] int RunPreHookMode();
[[nodiscard]] int RunPostHookMode();
