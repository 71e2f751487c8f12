/*
 * Lists the names of a folder's regular files, less six excluded names, into fixed 64-byte slots.
 * Listing stops at the first name that finds no room, and count keeps the names already stored.
 */
#include "lib/files/system_patch_file_get.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "lib/log.h"

namespace {

constexpr char kLogTag[] = "lib/system/system_patch_file_get";

constexpr const char* kExcludedNames[] = {"hda1.tgz",      "indexdb.txz",  "velkhdpack_img.txz",
                                          "checksum.velk", "Marvolin.sig", "RedBoot.msys"};

bool IsExcluded(const char* name) {
    for (const char* excluded : kExcludedNames) {
        if (strcmp(name, excluded) == 0) return true;
    }
    return false;
}

}  // namespace

int VELKSystemPatchFileGet(const char* directory, char (*slots)[kSystemPatchSlotSize], int capacity,
                           int* count) {
    if (!directory || !slots || !count || capacity <= 0) {
        VLOG_ERR("parameter cannot be NULL");
        return -1;
    }
    DIR* dir = opendir(directory);
    if (!dir) {
        VLOG_ERR("failed to open %s directory", directory);
        return -5;
    }
    *count = 0;
    int result = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_type != DT_REG || IsExcluded(entry->d_name)) continue;
        // capacity is taken in bytes: with capacity 640, slots 0 to 9 fill and an eleventh
        // eligible entry stops with -7.
        if (*count * kSystemPatchSlotSize >= capacity) {
            VLOG_ERR("not enough space for rgszPathInfo[][]");
            result = -7;
            break;
        }
        // A name that does not fit its slot is refused rather than cut.
        size_t length = strlen(entry->d_name);
        if (length >= kSystemPatchSlotSize) {
            VLOG_ERR("file name too long for rgszPathInfo[][]: %s", entry->d_name);
            result = -7;
            break;
        }
        // length + 1 also copies the terminating NUL, which the check above makes fit: a
        // 63-character name takes all 64 bytes.
        memcpy(slots[*count], entry->d_name, length + 1);
        ++*count;
    }
    closedir(dir);
    return result;
}
