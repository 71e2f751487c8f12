// Reading the storage manager's volume table.
#include "lib/storage/volume_table.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "lib/error_state.h"
#include "lib/files/file_enum.h"
#include "lib/log.h"
#include "lib/storage/record_chain.h"
#include "lib/sz_list.h"
#include "lib/text_field.h"

namespace {

constexpr char kLogTag[] = "volume_table_enum";
constexpr int kFieldCount = 6;
constexpr char kFieldSeparators[] = " \t\n";

enum Field { kDevice, kMountPoint, kStatus, kTask, kLocation, kContainer };

struct Code {
    const char* text;
    uint32_t code;
};
constexpr Code kLocations[] = {
    {"loc-internal", VOL_LOCATION_INTERNAL},
    {"loc-eunit", VOL_LOCATION_EUNIT},
    {"loc-usb", VOL_LOCATION_USB},
    {"loc-esata", VOL_LOCATION_ESATA},
};
constexpr Code kContainers[] = {
    {"cnr-cross", VOL_CONTAINER_CROSS},
    {"cnr-internal", VOL_CONTAINER_INTERNAL},
    {"cnr-eunit", VOL_CONTAINER_EUNIT},
};

// The code of text in table, or fallback when it is not there.
template <size_t N>
uint32_t CodeOf(const Code (&table)[N], const char* text, uint32_t fallback) {
    for (const Code& known : table) {
        if (strcmp(text, known.text) == 0) return known.code;
    }
    return fallback;
}

// Fills row from the six fields of a line; false for an unknown location.
bool ParseRow(const SzList& fields, VOL_TAB* row) {
    uint32_t location = CodeOf(kLocations, fields[kLocation], 0);
    if (location == 0) {
        VLOG_DEBUG("Invalid location [%s] in volumetab column", fields[kLocation]);
        VLIBC_ERR_SET(VLIBC_ERR_VOLUME_TABLE);
        return false;
    }
    CopyCut(row->device, fields[kDevice]);
    CopyCut(row->mount_point, fields[kMountPoint]);
    row->status = strcmp(fields[kStatus], "crashed") == 0 ? VOL_STATUS_CRASHED : VOL_STATUS_NORMAL;
    row->task = strcmp(fields[kTask], "building") == 0 ? VOL_TASK_BUILDING : VOL_TASK_NONE;
    row->location = location;
    row->container = CodeOf(kContainers, fields[kContainer], VOL_CONTAINER_OTHER);
    return true;
}

// The line as logged: without its line feed.
std::string Shown(const std::string& line) {
    return line.substr(0, line.find_last_not_of('\n') + 1);
}

// The line reader hands a line longer than its buffer over in pieces, each but
// the last without a line feed; the pieces are joined again so that the tail
// of a long line is never taken for a row of its own.
bool NextLine(const SzList& pieces, int& index, std::string& line) {
    if (index >= pieces.size()) return false;
    line.clear();
    while (index < pieces.size()) {
        line += pieces[index++];
        if (!line.empty() && line.back() == '\n') break;
    }
    return true;
}

}  // namespace

void VolumeTableFree(VOL_TAB* rows) {
    FreeChain(rows);
}

int VolumeTableEnum(VolTabList* rows, VOL_TAB_FILTER filter, void* data) {
    if (!rows) {
        VLOG_ERR("Bad parameters");
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    rows->reset();
    if (access(kVolumeTablePath, F_OK) != 0) return 0;

    SzList lines;
    SzList fields;
    if (!lines || !fields) return -1;
    if (VLIBCFileReadLines(kVolumeTablePath, lines.address()) != 0) {
        VLOG_DEBUG("Fail to open [%s]", kVolumeTablePath);
        return -1;
    }
    VolTabList kept;
    std::string line;
    for (int index = 0; NextLine(lines, index, line);) {
        VLIBCSzListClear(fields.get());
        if (VLIBCStrTok(line.c_str(), kFieldSeparators, fields.address()) < 0) return -1;
        if (fields.size() != kFieldCount) {
            VLOG_DEBUG("Wrong volume table row format [%s]", Shown(line).c_str());
            continue;
        }
        std::unique_ptr<VOL_TAB> row = NewRecord<VOL_TAB>();
        if (!row) {
            VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        if (!ParseRow(fields, row.get())) {
            VLOG_DEBUG("Fail to parse volume table column from [%s]", Shown(line).c_str());
            continue;
        }
        int verdict = filter ? filter(row.get(), data) : VOL_TAB_KEEP;
        if (verdict == VOL_TAB_ABORT) return -1;
        if (verdict == VOL_TAB_DROP) continue;
        row->next = kept.release();
        kept.reset(row.release());
        if (verdict == VOL_TAB_KEEP_STOP) break;
    }
    *rows = std::move(kept);
    return 0;
}

int VolumeTableLocationFilter(const VOL_TAB* row, void* data) {
    if (!row) return VOL_TAB_ABORT;
    const int* mask = static_cast<const int*>(data);
    if (!mask) return VOL_TAB_DROP;
    return (row->location & static_cast<uint32_t>(*mask)) ? VOL_TAB_KEEP : VOL_TAB_DROP;
}
