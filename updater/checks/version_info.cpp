// Reading the version records of an installed system and of an update archive.
#include "updater/checks/checks.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "lib/files/kv_file.h"
#include "lib/log.h"
#include "lib/text_field.h"

namespace {

constexpr char kLogTag[] = "updater_util";

constexpr char kPlatformFile[] = "/etc.defaults/velkinfo.conf";
constexpr char kVersionFile[] = "/etc.defaults/VERSION";
constexpr char kDefaultOsName[] = "KOS";

// Base-10 with optional leading blanks and sign; stops at the first other
// character; no leading digits give 0.
int64_t ToNumber(const char* text) {
    return strtoll(text, nullptr, 10);
}

// The 32-bit fields keep the low 32 bits of the converted value.
int32_t ToNumber32(const char* text) {
    return static_cast<int32_t>(static_cast<uint32_t>(ToNumber(text)));
}

int32_t VersionNumber(int32_t major, int32_t minor) {
    return major * 100 + minor % 100;
}

bool IsValid(int32_t buildnumber, int32_t versionnumber) {
    return buildnumber != 0 && versionnumber > 99;
}

template <size_t N>
int ReadKey(const char* path, const char* key, char (&buf)[N]) {
    return VLIBCFileGetKeyValue(path, key, buf, static_cast<int>(N), 0);
}

// A key that must be present, its buffer, and what the failure says.
struct RequiredKey {
    const char* key;
    char* buf;
    int size;
    const char* what;
};

// Reads the keys in order; the first one missing is reported through fail.
template <typename Fail>
bool ReadRequired(const char* path, std::span<const RequiredKey> keys, Fail fail) {
    for (const RequiredKey& k : keys) {
        if (VLIBCFileGetKeyValue(path, k.key, k.buf, k.size, 0) <= 0) {
            fail(k.what);
            return false;
        }
    }
    return true;
}

// The keys both version records hold, as read.
struct VersionText {
    char major[5] = {}, minor[5] = {}, phase[17] = {}, product[33] = {}, build[9] = {};
};

// What a missing key of a record says: major, minor, phase, build.
struct VersionKeyNames {
    const char* major;
    const char* minor;
    const char* phase;
    const char* build;
};

// Reads majorversion, minorversion and buildphase, then productversion (its
// failure only logged through product_failed), then buildnumber and the
// record's further keys; the first required key missing is reported through fail.
template <typename Fail, typename ProductFailed>
bool ReadVersionText(const char* path, VersionText& text, const VersionKeyNames& names,
                     std::span<const RequiredKey> further, Fail fail,
                     ProductFailed product_failed) {
    const RequiredKey version_keys[] = {
        {"majorversion", text.major, sizeof(text.major), names.major},
        {"minorversion", text.minor, sizeof(text.minor), names.minor},
        {"buildphase", text.phase, sizeof(text.phase), names.phase},
    };
    const RequiredKey build_key[] = {{"buildnumber", text.build, sizeof(text.build), names.build}};
    if (!ReadRequired(path, version_keys, fail)) return false;
    if (ReadKey(path, "productversion", text.product) < 0) product_failed();
    return ReadRequired(path, build_key, fail) && ReadRequired(path, further, fail);
}

// The numbers of the keys both records hold.
template <typename Info>
void FillVersion(Info* info, const VersionText& text) {
    info->majorversion = ToNumber32(text.major);
    info->minorversion = ToNumber32(text.minor);
    info->buildnumber = ToNumber32(text.build);
    info->buildphase = ToNumber32(text.phase);
    info->versionnumber = VersionNumber(info->majorversion, info->minorversion);
    CopyCut(info->productversion, text.product);
}

}  // namespace

bool UPDTIsUsableVersionFile(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && st.st_size > 0 &&
           (st.st_mode & (S_IFMT | S_IRUSR)) == (S_IFREG | S_IRUSR);
}

int UPDTGetSysVersionInfo(const char* root, SYS_VERSION_INFO* info, int* code) {
    if (!info || !code || !root) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char path[128];
    FormatCut(path, "%s/%s", root, kPlatformFile);
    char unique[129] = {};
    if (ReadKey(path, "unique", unique) <= 0) {
        VLOG_ERR("fail to read company in %s", path);
        *code = UPDT_ERR_SYS_UNIQUE;
        return -1;
    }
    char os_name[9] = {};
    if (ReadKey(path, "os_name", os_name) <= 0) CopyCut(os_name, kDefaultOsName);

    FormatCut(path, "%s/%s", root, kVersionFile);
    VersionText text;
    auto fail = [&](const char* what) {
        VLOG_ERR("fail to read %s in %s", what, path);
        *code = UPDT_ERR_SYS_VERSION;
    };
    if (!ReadVersionText(path, text,
                         {"major version", "minor version", "buildphase", "buildnumber"}, {}, fail,
                         [&] { VLOG_ERR("fail to read porduct version in %s", path); })) {
        return -1;
    }
    FillVersion(info, text);
    CopyCut(info->unique, unique);
    CopyCut(info->os_name, os_name);

    if (!IsValid(info->buildnumber, info->versionnumber)) {
        VLOG_ERR("bad buildnumber or version of system in [%s]: %s, %s, %s", root, text.build,
                 text.major, text.minor);
        *code = UPDT_ERR_SYS_VERSION;
        return -1;
    }
    return 0;
}

int UPDTGetPatchVersionInfo(const char* directory, PATCH_VERSION_INFO* info, int* code) {
    if (!info || !code || !directory) {
        VLOG_ERR("bad parameters");
        return -1;
    }
    char path[512];
    FormatCut(path, "%s/%s", directory, "VERSION");
    if (!UPDTIsUsableVersionFile(path)) {
        VLOG_ERR("the file [%s]", path);
        *code = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    char unique[129] = {};
    if (ReadKey(path, "unique", unique) <= 0) {
        *code = UPDT_ERR_PATCH_UNIQUE;  // silent: the caller reports the code
        return -1;
    }

    VersionText text;
    char sizes[4][128] = {};
    const RequiredKey size_keys[] = {
        {"extractsize", sizes[0], sizeof(sizes[0]), "Fail to get patch size"},
        {"packageextractsize", sizes[1], sizeof(sizes[1]), "Fail to get package size"},
        {"indexdbextractsize", sizes[2], sizeof(sizes[2]), "Fail to get indexdb size"},
        {"velkhdpackimgextractsize", sizes[3], sizeof(sizes[3]), "Fail to get velkhdpack size"},
    };
    auto fail = [&](const char* what) {
        VLOG_ERR("%s", what);
        *code = UPDT_ERR_PATCH_VERSION;
    };
    if (!ReadVersionText(path, text,
                         {"Fail to read new major version", "Fail to read new minor version",
                          "Fail to read new build phase", "Fail to read new build number"},
                         size_keys, fail, [] { VLOG_ERR("Fail to read new product version"); })) {
        return -1;
    }
    CopyCut(info->unique, unique);
    FillVersion(info, text);
    info->extractsize = ToNumber(sizes[0]);
    info->packageextractsize = ToNumber(sizes[1]);
    info->indexdbextractsize = ToNumber(sizes[2]);
    info->velkhdpackimgextractsize = ToNumber(sizes[3]);

    if (!IsValid(info->buildnumber, info->versionnumber)) {
        VLOG_ERR("bad buildnumber or version of patch in [%s]: %s, %s, %s", path, text.build,
                 text.major, text.minor);
        *code = UPDT_ERR_PATCH_VERSION;
        return -1;
    }
    return 0;
}
