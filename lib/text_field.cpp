// Cutting texts that people read at a boundary a reader can take.
#include "lib/text_field.h"

#include <string>
#include <vector>

namespace {

constexpr size_t kLongestSequence = 4;  // bytes of the longest UTF-8 sequence
constexpr std::string_view kPlaceholder = "%s";

bool IsAsciiLetter(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the UTF-8 sequence that c begins; 1 for a byte that begins none.
size_t SequenceLength(unsigned char c) {
    if (c >= 0xC0 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF7) return 4;
    return 1;
}

// Where the first HTML tag of text begins: a "<" followed by a letter, "/" or
// "!"; any other "<" is text. text.size() when there is none.
size_t TagStart(std::string_view text) {
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (at + 1 == text.size()) break;
        const unsigned char next = static_cast<unsigned char>(text[at + 1]);
        if (IsAsciiLetter(next) || next == '/' || next == '!') return at;
    }
    return text.size();
}

// The whole text and where the program's own tags stand in it; cut once, when
// it is written to the caller's buffer, so that a character split between two
// pieces is judged as one.
class WholeText {
  public:
    void Add(const TextPiece& piece) {
        if (!piece.own) {
            text_.append(piece.text);
            return;
        }
        std::string_view rest = piece.text;
        while (!rest.empty()) {
            const size_t tag = TagStart(rest);
            text_.append(rest.substr(0, tag));
            rest.remove_prefix(tag);
            if (rest.empty()) break;
            const size_t end = rest.find('>');
            const size_t length = end == std::string_view::npos ? rest.size() : end + 1;
            tags_.push_back({text_.size(), text_.size() + length});
            text_.append(rest.substr(0, length));
            rest.remove_prefix(length);
        }
    }

    // Writes the text to out, cut to size - 1 bytes; its length there.
    size_t WriteTo(char* out, size_t size) const {
        if (!out || size == 0) return 0;
        size_t kept = Utf8CutLength(text_, size - 1);
        for (const Tag& tag : tags_) {
            if (tag.begin < kept && kept < tag.end) kept = tag.begin;
        }
        memcpy(out, text_.data(), kept);
        out[kept] = '\0';
        return kept;
    }

  private:
    struct Tag {
        size_t begin, end;  // the bytes [begin, end) of the text
    };
    std::string text_;
    std::vector<Tag> tags_;
};

}  // namespace

size_t Utf8CutLength(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text.size();
    if (!IsContinuation(static_cast<unsigned char>(text[limit]))) return limit;
    // The limit falls behind the first byte of a sequence: back to that byte.
    for (size_t back = 1; back < kLongestSequence && back <= limit; ++back) {
        const unsigned char c = static_cast<unsigned char>(text[limit - back]);
        if (IsContinuation(c)) continue;
        return SequenceLength(c) > back ? limit - back : limit;
    }
    return limit;  // continuation bytes without a first byte: no character to keep whole
}

size_t JoinCut(char* out, size_t size, std::initializer_list<TextPiece> pieces) {
    WholeText text;
    for (const TextPiece& piece : pieces) text.Add(piece);
    return text.WriteTo(out, size);
}

size_t FormatTextCut(char* out, size_t size, std::string_view format,
                     std::initializer_list<TextPiece> args) {
    WholeText text;
    const TextPiece* arg = args.begin();
    for (size_t at; (at = format.find(kPlaceholder)) != std::string_view::npos;) {
        text.Add(OwnText(format.substr(0, at)));
        if (arg != args.end()) text.Add(*arg++);
        format.remove_prefix(at + kPlaceholder.size());
    }
    text.Add(OwnText(format));
    return text.WriteTo(out, size);
}
