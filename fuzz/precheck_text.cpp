// The pre-check's texts and HTML: a fuzzed strings file read as the archive's
// (the reader takes its path; the file lives in a private tmpfs at /tmp), a
// text from it used where the pre-check places texts, formats and all, and the
// verdict written to its fixed path in that tmpfs.
// Input: the strings file, a key, a second text and the buffer size, separated
// by NUL bytes.
// Properties: every text read fits its field and is terminated; a text is
// never a printf format: the substitution puts the second text where the
// first "%s" stands and copies every other character as it is; a closed text
// is the text and "<br>"; both are cut to the buffer and never past it, as
// long as fits but never inside a UTF-8 character or inside the "<br>"; the
// verdict written reads back.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/files/kv_file.h"
#include "updater/precheck/precheck_text.h"

namespace {

constexpr char kStrings[] = "/tmp/texts/enu/strings";

constexpr char kLineBreak[] = "<br>";

// What the substitution gives before it is cut.
std::string Substituted(const std::string& format, const std::string& text) {
    const size_t at = format.find("%s");
    return at == std::string::npos ? format : format.substr(0, at) + text + format.substr(at + 2);
}

// Whether a cut before text[at] falls inside a UTF-8 character: text[at] is a
// continuation byte of a sequence that begins at most three bytes before.
bool SplitsCharacter(const std::string& text, size_t at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (at == 0 || at >= text.size() || (byte(at) & 0xC0) != 0x80) return false;
    for (size_t back = 1; back <= 3 && back <= at; ++back) {
        const unsigned char c = byte(at - back);
        if ((c & 0xC0) == 0x80) continue;
        const size_t length = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back;
    }
    return false;
}

// Whether result is whole cut well to a buffer of size bytes: its beginning,
// as long as fits but for the bytes of a character the limit would split, and
// never ending inside [tag, whole.size()), the program's own tag at its end.
bool CutWell(const std::string& whole, const std::string& result, size_t size, size_t tag) {
    const size_t limit = std::min(whole.size(), size - 1);
    const size_t kept = result.size();
    if (kept > limit || whole.compare(0, kept, result) != 0) return false;
    if (kept > tag && kept < whole.size()) return false;
    if (SplitsCharacter(whole, kept)) return false;
    if (kept == limit) return true;
    // Shorter than the limit only for a tag, or a character, that the limit splits.
    return (limit > tag && kept == tag) || (limit - kept <= 3 && SplitsCharacter(whole, limit));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::EnterPrivateMounts({"/tmp"});
    fuzz::MakeDirs("/tmp/texts/enu");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> pieces = fuzz::SplitAtNul(data, size, 4);
    fuzz::WriteFile(kStrings, pieces[0]);
    const PreCheckText text = PreCheckTextRead(kStrings, pieces[1].c_str());
    const std::string format(text.value);
    fuzz::Check(format.size() < kPreCheckTextSize, "a text fits its field");

    const size_t out_size =
        1 + (pieces[3].empty() ? kPreCheckTextSize : static_cast<uint8_t>(pieces[3][0]) * 37u);
    std::vector<char> out(out_size);  // exactly the size: the sanitizer sees any byte past it
    const std::string second = pieces[2];
    const size_t length =
        UPDTSubstituteText(out.data(), out.size(), format.c_str(), second.c_str());
    const std::string substituted = Substituted(format, second);
    fuzz::Check(length == strlen(out.data()) &&
                    CutWell(substituted, out.data(), out.size(), substituted.size()),
                "the text is placed literally, never read as a format, and cut well", format);

    std::vector<char> closed(out_size);
    PreCheckClosedText(closed.data(), closed.size(), format.c_str());
    fuzz::Check(CutWell(format + kLineBreak, closed.data(), closed.size(), format.size()),
                "a closed text is the text and a line break, cut well");

    // Each input starts from no verdict: a reason that holds a line feed adds
    // lines that a rewrite keeps, and the file would grow from input to input.
    unlink(kPreCheckResultFile);
    PreCheckVerdictWrite(kCanContinueNo, out.data());
    char verdict[8] = {};
    fuzz::Check(VLIBCFileGetKeyValue(kPreCheckResultFile, "can_continue", verdict, sizeof(verdict),
                                     0) > 0 &&
                    std::string(verdict) == kCanContinueNo,
                "the verdict reads back");
    return 0;
}
