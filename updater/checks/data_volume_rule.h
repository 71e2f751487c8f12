#pragma once

#include <cstdint>

// The data-volume rule, applied by the capacity check of an update run and by
// the pre-check: an internal volume must have more than twice the packages'
// size free, unless every read-write mount point under "/volume" is external
// (none at all included). caller names the check in the log lines, which go
// out under log_tag. When internal volumes exist but none has room, no_room
// (if given) runs with the space needed in KB before the closing line. true
// when the rule passes; a volume list that cannot be made fails it.
[[nodiscard]] bool UPDTDataVolumeRule(int64_t packages_kb, const char* caller, const char* log_tag,
                        void (*no_room)(uint64_t need_kb) = nullptr);
