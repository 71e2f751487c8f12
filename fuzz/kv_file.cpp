// Key-value files: reading, setting and replacing on a fuzzed file.
// Input: options, key, value, old text and the file, separated by NUL bytes
// (options: "q" writes with the quoted line template "%s=\"%s\"\n").
// The functions take the file's path: the file lives in a private tmpfs.
// Properties: a key that was set reads back with its value, the other keys of
// the file keep theirs, and a replacement gives what a plain line-by-line
// model gives.
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/error_state.h"
#include "lib/files/kv_file.h"
#include "lib/str_util.h"

namespace {

constexpr char kDir[] = "/tmp/kv";
constexpr char kFile[] = "/tmp/kv/fuzzed.conf";
constexpr char kQuotedTemplate[] = "%s=\"%s\"\n";
constexpr size_t kKeysCompared = 8;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool Enclosed(std::string_view text) {
    return text.size() >= 2 && text.front() == '"' && text.back() == '"';
}

bool HasOuterBlanks(std::string_view text) {
    return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

// A key that a written line holds as it is: the line splits at its first "=",
// is no comment, and trimming gives the key back.
bool IsCleanKey(std::string_view key) {
    return !key.empty() && key.find_first_of("=\n") == std::string_view::npos &&
           key.front() != '#' && key.front() != ';' && !HasOuterBlanks(key) && !Enclosed(key);
}

// A value that reads back as written with the template.
bool ReadsBack(std::string_view value, bool quoted) {
    if (value.find('\n') != std::string_view::npos) return false;
    if (quoted) return true;
    return !value.empty() && !HasOuterBlanks(value) && !Enclosed(value);
}

struct Read {
    int result;
    std::string value;
    bool operator==(const Read&) const = default;
};

Read Get(const std::string& key, int flags = 0) {
    int length = VLIBCFileGetKeyValue(kFile, key.c_str(), nullptr, 0, flags);
    std::vector<char> buf(length > 0 ? static_cast<size_t>(length) : 1, '\x7f');
    int result =
        VLIBCFileGetKeyValue(kFile, key.c_str(), buf.data(), static_cast<int>(buf.size()), flags);
    if (length > 0) {
        fuzz::Check(result == length, "the length asked first is the length read");
        fuzz::Check(strlen(buf.data()) + 1 == static_cast<size_t>(result),
                    "the value fills exactly the bytes the result counts");
        // A buffer one byte short fails.
        if (length > 1) {
            std::vector<char> small(static_cast<size_t>(length) - 1);
            fuzz::Check(
                VLIBCFileGetKeyValue(kFile, key.c_str(), small.data(), length - 1, flags) == -1 &&
                    VLIBCErrGet() == VLIBC_ERR_BUFFER_TOO_SMALL,
                "a value that does not fit fails");
        }
    }
    return {result, result > 0 ? std::string(buf.data()) : std::string()};
}

// The keys that the lines of the file hold, by the library's own line rule.
std::vector<std::string> KeysOf(const std::string& file) {
    std::vector<std::string> keys;
    size_t start = 0;
    while (start < file.size() && keys.size() < kKeysCompared) {
        size_t end = file.find('\n', start);
        std::string line = file.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? file.size() : end + 1;
        char* cursor = line.data();
        if (char* piece = VLIBCStrSep(&cursor, "=")) {
            std::string key(piece);
            static_cast<void>(VLIBCStrTrimSpace(key.data(), key.data()));  // in place
            keys.push_back(key.c_str());
        }
    }
    return keys;
}

// Every non-overlapping occurrence of old_text, left to right, in each line.
std::string ReplaceModel(const std::string& file, const std::string& old_text,
                         const std::string& new_text, int* count) {
    std::string result;
    size_t start = 0;
    *count = 0;
    while (start < file.size()) {
        size_t end = file.find('\n', start);
        end = end == std::string::npos ? file.size() : end + 1;
        std::string line = file.substr(start, end - start);
        start = end;
        size_t from = 0;
        for (size_t at; (at = line.find(old_text, from)) != std::string::npos;
             from = at + old_text.size()) {
            result.append(line, from, at - from).append(new_text);
            ++*count;
        }
        result.append(line, from, std::string::npos);
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EnterPrivateMounts({"/tmp"});
    fuzz::MakeDirs(kDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> in = fuzz::SplitAtNul(data, size, 5);
    const bool quoted = in[0].find('q') != std::string::npos;
    const std::string key = in[1], value = in[2], old_text = in[3];
    fuzz::WriteFile(kFile, in[4]);

    std::map<std::string, Read> before;
    for (const std::string& other : KeysOf(in[4])) {
        before[other] = Get(other);
        Get(other, VLIBC_KV_LAST_MATCH);
        // Only its safety is fuzzed here: no answer is known to compare.
        static_cast<void>(VLIBCFileCheckKeyValue(kFile, other.c_str(), value.c_str(), 0));
    }

    fuzz::Check(VLIBCFileSetKeyValue(kFile, key.c_str(), value.c_str(),
                                     quoted ? kQuotedTemplate : nullptr) == 1,
                "setting a key in a writable file succeeds");
    const bool clean = IsCleanKey(key) && value.find('\n') == std::string::npos;
    if (IsCleanKey(key) && ReadsBack(value, quoted)) {
        Read read = Get(key);
        fuzz::Check(read.result == static_cast<int>(value.size()) + 1 && read.value == value,
                    "a key that was set reads back with its value",
                    "key [" + key + "] value [" + value + "] read [" + read.value + "]");
    }
    if (clean) {
        for (const auto& [other, was] : before) {
            if (other == key) continue;
            fuzz::Check(Get(other) == was, "setting a key leaves the other keys alone",
                        "set [" + key + "], changed [" + other + "]");
        }
    }

    const std::string file = fuzz::ReadFile(kFile);
    int expected = 0;
    std::string replaced = old_text.empty() ? file : ReplaceModel(file, old_text, value, &expected);
    int count = VLIBCFileReplaceSubStr(kFile, old_text.c_str(), value.c_str());
    if (old_text.empty()) {
        fuzz::Check(count == -1, "an empty text to replace is refused");
    } else {
        fuzz::Check(count == expected, "the replacement count is that of the model");
        fuzz::Check(fuzz::ReadFile(kFile) == replaced, "the replaced file is that of the model");
    }
    return 0;
}
