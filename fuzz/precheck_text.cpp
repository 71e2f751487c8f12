// The pre-check's texts and HTML: a fuzzed strings file read as the archive's
// (the reader takes its path; the file lives in a private tmpfs at /tmp), a
// text from it used where the pre-check places texts, formats and all, and the
// verdict written to its fixed path in that tmpfs.
// Input: the strings file, a key, a second text and the buffer size, separated
// by NUL bytes.
// Properties: every text read fits its field and is terminated; a text is
// never a printf format: the substitution puts the second text where the
// first "%s" stands and copies every other character as it is, cut to the
// buffer and never past it; a closed text is the text and "<br>", cut; the
// verdict written reads back.
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/files/kv_file.h"
#include "updater/precheck/precheck_text.h"

namespace {

constexpr char kStrings[] = "/tmp/texts/enu/strings";

// What the substitution must give, cut to size - 1 characters.
std::string Substituted(const std::string& format, const std::string& text, size_t size) {
    const size_t at = format.find("%s");
    std::string whole =
        at == std::string::npos ? format : format.substr(0, at) + text + format.substr(at + 2);
    return whole.substr(0, size - 1);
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
    const std::string expected = Substituted(format, second, out.size());
    fuzz::Check(length == expected.size() && std::string(out.data()) == expected,
                "the text is placed literally, never read as a format", format);

    std::vector<char> closed(out_size);
    PreCheckClosedText(closed.data(), closed.size(), format.c_str());
    fuzz::Check(std::string(closed.data()) == (format + "<br>").substr(0, closed.size() - 1),
                "a closed text is the text and a line break");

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
