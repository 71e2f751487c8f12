#pragma once

#include "updater/checks/checks.h"

// The values of UPDTCheckVersion's allow_old and allow_same.
inline constexpr int UPDT_MINIMUM_BUILD_APPLIES = 0;  // allow_old: the minimum-build rule holds
inline constexpr int UPDT_ANY_OLD_SYSTEM = 1;    // allow_old: no minimum build; the same build too
inline constexpr int UPDT_NEWER_BUILD_ONLY = 0;  // allow_same: the archive must be newer
inline constexpr int UPDT_SAME_BUILD_ALLOWED = 1;  // allow_same: or the same build

// Whether the update from system to patch may go ahead: 0, or -1 with the code
// set. allow_old skips the minimum-build rule and allows the same build;
// allow_same allows the same build. A system below the minimum build gets the
// intermediate version to install first as extramsg in the message file.
[[nodiscard]] int UPDTCheckVersion(const SYS_VERSION_INFO* system, const PATCH_VERSION_INFO* patch,
                                   int allow_old, int allow_same, int* code);
