#pragma once

#include <cstdint>

#include "updater/checks/checks.h"

// 1 when the system partition holds extract_kb plus the 10 MB margin, else 0.
[[nodiscard]] int UPDTCheckSysPartitionSize(int64_t extract_kb);

// 1 when a legacy system partition of this many sectors can be enlarged.
[[nodiscard]] int UPDTIsSysPartitionResizeable(int64_t sectors);

// Partition number of disk from the partition-table tool: its size in sectors,
// with its start sector and type; -1 on failure.
[[nodiscard]] int64_t RCPartitionConfigs(int partition, const char* disk, uint64_t* start,
                                         uint64_t* type);

// The first line of the partition-table tool's listing: the size in sectors
// (the fourth field), with the start (second) and the type (fifth, hex, which
// a blank or tab must follow); -1 when a field is missing.
[[nodiscard]] int64_t RCPartitionLineParse(const char* line, uint64_t* start, uint64_t* type);
