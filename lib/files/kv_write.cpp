// Rewriting key-value files: setting a key and replacing text, both through a
// complete temporary file that replaces the original by rename.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/error_state.h"
#include "lib/files/file_rewrite.h"
#include "lib/files/kv_file.h"
#include "lib/files/kv_line.h"
#include "lib/files/line_reader.h"
#include "lib/files/trusted_file.h"
#include "lib/raii.h"
#include "lib/text_field.h"

namespace {

constexpr char kDefaultTemplate[] = "%s=%s\n";

// The file does not exist yet, or what stands at its name is not a trusted
// file of root: a new file with the single templated line takes its place,
// nothing of the old one carried over.
int CreateWithLine(const char* path, const char* key, const char* value, const char* tmpl) {
    static constexpr char kLogTag[] = "file_set_key_value";
    int error =
        ReplaceWithNewFile(path, [&](FILE* out) { return fprintf(out, tmpl, key, value) >= 0; });
    if (error != 0) {
        VLIBC_ERR_SET(error);
        return -1;
    }
    return 1;
}

// The key text of an entry line exactly as written: everything up to the "="
// that ends its key piece, leading "=" characters, blanks and quotes included,
// so that the rewritten line holds the same key.
std::string VerbatimKey(const std::string& line) {
    std::string_view text = KvLineText(line);
    size_t end = KvKeyEnd(text);
    if (end == std::string_view::npos) {
        end = text.size();
        if (end > 0 && text[end - 1] == '\n') --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

int VLIBCFileSetKeyValue(const char* path, const char* key, const char* value,
                         const char* line_template) {
    static constexpr char kLogTag[] = "file_set_key_value";
    if (!path || !key || !value) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    const char* tmpl = line_template ? line_template : kDefaultTemplate;

    UniqueFile in(OpenForRewrite(path));
    if (!in) return CreateWithLine(path, key, value, tmpl);

    FileRewriter rewriter;
    if (int err = rewriter.Begin(path, in.get()); err != 0) {
        VLIBC_ERR_SET(err);
        return -1;
    }
    FILE* out = rewriter.out();

    bool replaced = false;
    bool ends_with_newline = true;  // an empty file needs no separating newline
    std::string line;
    LineRead state;
    while ((state = ReadLine(in.get(), line)) == LineRead::kLine) {
        ends_with_newline = line.back() == '\n';
        std::string copy = line;
        bool written;
        if (VLIBCFileLineKeyMatch(copy.data(), key)) {
            if (replaced) continue;  // the key is left once
            replaced = true;
            written = fprintf(out, tmpl, VerbatimKey(line).c_str(), value) >= 0;
        } else {
            written = WriteBytes(out, line);
        }
        if (!written) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (state == LineRead::kError) {
        VLIBC_ERR_SET(VLIBC_ERR_WRITE);
        return -1;
    }
    if (!replaced) {
        char appended[4095];
        FormatCut(appended, "%s%s", ends_with_newline ? "" : "\n", tmpl);
        if (fprintf(out, appended, key, value) < 0) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (int err = rewriter.Commit(); err != 0) {
        VLIBC_ERR_SET(err);
        return -1;
    }
    return 1;
}

int VLIBCFileReplaceSubStr(const char* path, const char* old_text, const char* new_text) {
    static constexpr char kLogTag[] = "file_replace_sub_str";
    if (!path || !old_text || !new_text || !*old_text) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    UniqueFile in(OpenForRewrite(path));
    if (!in) {
        VLIBC_ERR_SET(VLIBC_ERR_OPEN);
        return -1;
    }
    FileRewriter rewriter;
    if (int err = rewriter.Begin(path, in.get()); err != 0) {
        VLIBC_ERR_SET(err);
        return -1;
    }

    const size_t old_len = strlen(old_text);
    int count = 0;
    std::string line;
    LineRead state;
    while ((state = ReadLine(in.get(), line)) == LineRead::kLine) {
        std::string edited;
        size_t from = 0;
        for (size_t at; (at = line.find(old_text, from)) != std::string::npos;
             from = at + old_len) {
            edited.append(line, from, at - from).append(new_text);
            ++count;
        }
        edited.append(line, from, std::string::npos);
        if (!WriteBytes(rewriter.out(), edited)) {
            VLIBC_ERR_SET(VLIBC_ERR_WRITE);
            return -1;
        }
    }
    if (state == LineRead::kError) {
        VLIBC_ERR_SET(VLIBC_ERR_READ);
        return -1;
    }
    if (count == 0) {
        VLIBC_ERR_SET(VLIBC_ERR_NOT_FOUND);
        return 0;
    }
    if (int err = rewriter.Commit(); err != 0) {
        VLIBC_ERR_SET(err);
        return -1;
    }
    return count;
}
