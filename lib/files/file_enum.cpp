// Listing into string lists: section headers, lines, directory entries, and
// the pattern test the directory listing filters with.
#include "lib/files/file_enum.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "lib/error_state.h"
#include "lib/files/line_reader.h"
#include "lib/raii.h"
#include "lib/str_util.h"
#include "lib/sz_list.h"

namespace {

// Section headers and line pieces are handled in a buffer of this size
// (text and its terminating NUL).
constexpr size_t kLineBufferSize = 1024;

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// "[name]" possibly followed by white space, with the "[" in the first column.
bool IsSectionHeader(std::string_view line) {
    if (line.empty() || line.front() != '[') return false;
    size_t last = line.size();
    while (last > 0 && isspace(static_cast<unsigned char>(line[last - 1]))) --last;
    return last > 0 && line[last - 1] == ']';
}

// Checks the arguments of a file listing and opens the file: 0, or the error
// code for the caller to record.
int OpenListedFile(const char* path, VLIBCSzList** plist, UniqueFile& file) {
    if (!path || !plist || !*plist) return VLIBC_ERR_BAD_PARAMETER;
    file.reset(fopen(path, "re"));
    return file ? 0 : VLIBC_ERR_OPEN;
}

bool IsCommentText(const char* text) {
    return text[0] == ';' || text[0] == '#';
}

}  // namespace

int VLIBCFileEnumSection(const char* path, VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "file_enum_section";
    UniqueFile file;
    if (int code = OpenListedFile(path, plist, file)) {
        VLIBC_ERR_SET(code);
        return -1;
    }
    std::string line;
    while (ReadLine(file.get(), line) == LineRead::kLine) {
        if (!IsSectionHeader(line)) continue;
        // The header, line feed included, must fit the buffer with its NUL.
        if (line.size() >= kLineBufferSize) return -1;
        char header[kLineBufferSize] = {};
        memcpy(header, line.c_str(), line.size() + 1);
        static_cast<void>(VLIBCStrTrimSpace(header, header));  // in place; no length needed
        char* open = strchr(header, '[');
        char* close = strrchr(header, ']');
        if (!open || !close || close <= open) continue;
        *close = '\0';
        if (VLIBCSzListAppend(plist, open + 1) < 0) return -1;
    }
    return (*plist)->count;
}

int VLIBCFileReadLines(const char* path, VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "file_read_lines";
    UniqueFile file;
    if (int code = OpenListedFile(path, plist, file)) {
        VLIBC_ERR_SET(code);
        return -1;
    }
    // A line longer than the buffer comes in several pieces, each one an entry.
    char piece[kLineBufferSize];
    while (fgets(piece, sizeof(piece), file.get())) {
        if (VLIBCSzListAppend(plist, piece) < 0) return -1;
    }
    return ferror(file.get()) ? -1 : 0;
}

int VLIBCFileEnumDir(const char* dir, const char* pattern, VLIBCSzList** plist, int flags) {
    static constexpr char kLogTag[] = "file_enum_dir";
    if (!dir || !plist || !*plist || flags < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueDir directory(opendir(dir));
    if (!directory) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    if (!(flags & (VLIBC_ENUM_DIR | VLIBC_ENUM_REG))) flags |= VLIBC_ENUM_DIR | VLIBC_ENUM_REG;

    int dir_fd = dirfd(directory.get());
    while (const dirent* entry = readdir(directory.get())) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        // Relative to the open directory: symbolic links are followed, and the
        // entry is found however long the directory's path is.
        struct stat st;
        if (fstatat(dir_fd, name, &st, 0) != 0) continue;
        bool kind_wanted = (S_ISDIR(st.st_mode) && (flags & VLIBC_ENUM_DIR)) ||
                           (S_ISREG(st.st_mode) && (flags & VLIBC_ENUM_REG));
        if (!kind_wanted) continue;
        if (pattern && VLIBCFileLineMatch(name, pattern, flags) != 1) continue;
        if (VLIBCSzListAppend(plist, name) < 0) return -1;
    }
    return (*plist)->count;
}

int VLIBCFileLineMatch(const char* text, const char* pattern, int flags) {
    static constexpr char kLogTag[] = "file_line_match";
    if (!text || !pattern || flags < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return 0;
    }
    if (IsCommentText(text)) return 0;
    std::string_view haystack(text);
    std::string_view needle(pattern);
    if (flags & VLIBC_MATCH_PREFIX) return haystack.starts_with(needle) ? 1 : 0;
    if (flags & VLIBC_MATCH_SUFFIX) {
        size_t newline = haystack.rfind('\n');
        if (newline != std::string_view::npos) haystack = haystack.substr(0, newline);
        return haystack.ends_with(needle) ? 1 : 0;
    }
    return haystack.find(needle) != std::string_view::npos ? 1 : 0;
}
