// Volume paths: the kind and number of a volume path and its root folder.
// Input: the path. Pure functions of their argument; no namespace needed.
// Properties: a recognised path gives a known type and a number that is not
// negative; a root folder is terminated in its field, names a known type and
// is itself the root folder of its own kind.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/storage/fs_path.h"

namespace {

bool IsVolumeType(int type) {
    return type == VOLUME_TYPE_INTERNAL || type == VOLUME_TYPE_X || type == VOLUME_TYPE_USB ||
           type == VOLUME_TYPE_SATA || type == VOLUME_TYPE_GLUSTER;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path(reinterpret_cast<const char*>(data), size);

    VOLUME_PATH_INFO info{-1, -1};
    int parsed = VolumePathParse(path.c_str(), &info);
    fuzz::Check(parsed == 0 || parsed == 1, "a path is recognised or not");
    if (parsed == 1) {
        fuzz::Check(IsVolumeType(info.type) && info.number >= 0, "a known type and number");
    }

    VOLUME_ROOT_INFO root{};
    memset(root.root, 'x', sizeof(root.root));
    if (VolumePathRootParse(path.c_str(), &root) == 0) {
        fuzz::Check(memchr(root.root, '\0', sizeof(root.root)) != nullptr,
                    "the root folder ends in its field");
        fuzz::Check(IsVolumeType(root.type), "the root folder's type is known");
        std::string inside = std::string(root.root) + "/x";
        VOLUME_ROOT_INFO again{};
        if (inside.size() < sizeof(root.root)) {
            fuzz::Check(VolumePathRootParse(inside.c_str(), &again) == 0 &&
                            strcmp(again.root, root.root) == 0 && again.type == root.type,
                        "a root folder is the root folder of a path in it", root.root);
        }
    }
    return 0;
}
