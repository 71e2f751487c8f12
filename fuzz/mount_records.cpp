// Mount and file-system records: the lists of mount points, what is mounted
// at a folder, and the data-volume rule of the capacity check, all read from
// "/proc/mounts". Input: the mount table. In a private mount namespace the
// fuzzed file is bound over this process's /proc/self/mounts (which
// /proc/mounts names); the mounted folders it lists are examined with statfs
// (read-only). /tmp is private for the rule's message file.
// Properties: the chosen lists hold only mount points of their prefix, the
// read-write and read-only lists are parts of the whole list, and no more
// folders are found than were asked for.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/storage/fs_info.h"
#include "lib/storage/fs_path.h"
#include "lib/storage/mount_table.h"
#include "lib/sz_list.h"
#include "updater/checks/checks.h"

namespace {

constexpr char kTableCopy[] = "/tmp/mounts";
constexpr char kMarker[] = "fuzz /fuzz-marker tmpfs rw 0 0\n";

std::vector<std::string> Listed(const char* prefix, int flags) {
    FS_PATH_FILTER filter{prefix, flags};
    SzList list;
    fuzz::Check(FSPathEnum(&filter, list.address()) == 0, "the mount table is read");
    std::vector<std::string> points;
    for (int i = 0; i < list.size(); ++i) {
        if (prefix) {
            fuzz::Check(std::string_view(list[i]).starts_with(prefix), "only the prefix's mounts");
        }
        points.emplace_back(list[i]);
    }
    return points;
}

// Whether part is an ordered selection from whole.
bool IsPartOf(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
    size_t at = 0;
    for (const std::string& point : part) {
        while (at < whole.size() && whole[at] != point) ++at;
        if (at == whole.size()) return false;
        ++at;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EnterPrivateMounts({"/tmp"});
    fuzz::WriteFile(kTableCopy, kMarker);
    fuzz::BindFile(kTableCopy, "/proc/self/mounts");
    if (fuzz::ReadFile(kProcMounts) != kMarker) fuzz::Fail("the fuzzed table is not seen");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(kTableCopy, std::string_view(reinterpret_cast<const char*>(data), size));

    std::vector<std::string> all = Listed(nullptr, 0);
    std::vector<std::string> rw = Listed(nullptr, FS_PATH_RW);
    std::vector<std::string> ro = Listed(nullptr, FS_PATH_RO);
    fuzz::Check(IsPartOf(rw, all) && IsPartOf(ro, all), "access lists are parts of the list");
    fuzz::Check(rw.size() + ro.size() <= all.size(), "no mount is both read-write and read-only");
    Listed("/volume", FS_PATH_RW);

    SzList wanted;
    for (const std::string& point : all) {
        if (VLIBCSzListAppend(wanted.address(), point.c_str()) < 0) abort();
    }
    if (VLIBCSzListAppend(wanted.address(), "/") < 0) abort();
    std::vector<std::optional<FS_INFO>> records;
    int found = FSInfoGetAll(wanted.get(), &records);
    fuzz::Check(found >= 0 && found <= wanted.size(), "no more folders found than asked for");
    for (const std::optional<FS_INFO>& record : records) {
        if (!record) continue;
        fuzz::Check(memchr(record->mount_point, '\0', sizeof(record->mount_point)) &&
                        memchr(record->device, '\0', sizeof(record->device)),
                    "record texts end in their fields");
        fuzz::Check(record->access == FS_ACCESS_RW || record->access == FS_ACCESS_RO,
                    "a known access");
    }
    FS_INFO root{};
    // Exercised for its safety: no answer is known to compare.
    static_cast<void>(FSInfoGet("/tmpRoot", &root));
    static_cast<void>(UPDTDataVolumeRule(1024, "fuzz", "fuzz"));
    return 0;
}
