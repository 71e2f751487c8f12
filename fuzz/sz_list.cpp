// The string list and the string utilities, driven by a fuzzed sequence of
// operations (the input is read as a program) and checked against a plain
// model: a vector of strings, filler entries marked. Pure functions; no
// namespace needed.
// Properties: after every operation the list holds the model's entries, its
// free count matches its layout (header, one slot per entry, the string area
// from top to the end of the block), every entry is the filler or lies in the
// string area, and each operation gives the model's result; the splitter and
// the trimmer give what their rules say.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "lib/str_util.h"
#include "lib/sz_list.h"

namespace {

// The layout check counts the list's header as 32 bytes and each entry's slot as 8, so free must
// equal capacity minus these and minus the string area.
constexpr int kHeaderSize = 32;
constexpr int kSlotSize = 8;
// Text reads at most this many bytes, and the string is then cut at its first NUL.
constexpr size_t kLongestString = 80;
constexpr int kLargestExpanded = 1 << 20;  // explicit expansions stop here

using Model = std::vector<std::optional<std::string>>;  // nullopt: a filler entry

// Capacity counts bytes from the list's own address, so the header, the slots and the string area
// lie in one block ending here.
const char* BlockEnd(const VLIBCSzList* list) {
    return reinterpret_cast<const char*>(list) + list->capacity;
}

void CheckList(const VLIBCSzList* list, const Model& model) {
    fuzz::Check(list->capacity >= 512 && list->count == static_cast<int>(model.size()),
                "the list's size");
    const char* end = BlockEnd(list);
    // The address just past the last used slot: the string area may grow down to it but never
    // below.
    const char* slots_end = reinterpret_cast<const char*>(&list->entries[list->count]);
    // The block's last byte is the one NUL that every filler entry points at.
    fuzz::Check(list->top >= slots_end && list->top <= end && list->empty == end - 1 &&
                    *list->empty == '\0',
                "the list's layout");
    // Example: capacity 512, two entries and 20 bytes from top to the end give free 512 - 32 - 16
    // - 20 = 444.
    fuzz::Check(list->free == list->capacity - kHeaderSize - kSlotSize * list->count -
                                  static_cast<int>(end - list->top),
                "free is what the layout leaves");
    for (int i = 0; i < list->count; ++i) {
        const char* entry = VLIBCSzListGet(list, i);
        fuzz::Check(entry == list->empty || (entry >= list->top && entry < end),
                    "an entry is the filler or lies in the string area");
        // The search is bounded by the distance to the block's end, so an entry without a NUL
        // inside the block is caught without reading past it.
        fuzz::Check(
            strnlen(entry, static_cast<size_t>(end - entry)) < static_cast<size_t>(end - entry),
            "an entry ends in the block");
        // A filler compares as the empty string here; that it points at the shared NUL is checked
        // above.
        fuzz::Check(entry == model[i].value_or(""), "an entry holds the model's string");
    }
}

// Fillers never match, though the list reads them as empty strings, which is why case 3 never
// searches for empty text.
int ModelFind(const Model& model, const std::string& text) {
    for (size_t i = 0; i < model.size(); ++i) {
        if (model[i] && *model[i] == text) return static_cast<int>(i);
    }
    return -1;
}

// The join of every entry with the separator between them. The result is its length, or -1 once
// the running length reaches size, leaving no room for the NUL. Then the buffer holds only the
// whole entries that fit. Example: "ab", "cd" and "-": size 6 gives 5 and "ab-cd"; size 5 gives -1
// and "ab".
void CheckDump(const VLIBCSzList* list, const Model& model, const std::string& separator,
               int size) {
    // Filled with 'x' so a missing terminator shows; at least one byte so data() is usable when
    // size is 0 or less.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 1, 'x');
    int result = VLIBCSzListDump2Str(list, separator.c_str(), buf.data(), size);
    if (size <= 0) {
        fuzz::Check(result == -1, "a buffer of no size is refused");
        return;
    }
    std::string joined;
    int64_t total = 0;
    int expected = 0;
    for (size_t i = 0; i < model.size(); ++i) {
        const std::string& entry = model[i].value_or("");
        total += static_cast<int64_t>(entry.size() + (i > 0 ? separator.size() : 0));
        if (total >= size) {
            expected = -1;
            break;
        }
        joined += (i > 0 ? separator : "") + entry;
        expected = static_cast<int>(total);
    }
    fuzz::Check(result == expected, "the joined length");
    // Both outcomes require the buffer's last byte to be a NUL.
    fuzz::Check(buf.data() == joined && buf[static_cast<size_t>(size) - 1] == '\0',
                "the joined text, terminated");
}

// Runs of characters that are not delimiters, with empty runs dropped. Example: "a,,b," with ","
// gives "a" and "b"; with no delimiters, any non-empty text is one piece.
std::vector<std::string> Pieces(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : text) {
        if (delimiters.find(c) == std::string::npos) {
            piece += c;
        } else if (!piece.empty()) {
            pieces.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

// Strips space, tab, CR and LF from both ends, then one pair of enclosing double quotes. Example:
// " \" a \" " gives " a ", while a lone quote stays.
std::string Trimmed(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    size_t begin = 0, end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    if (end - begin >= 2 && text[begin] == '"' && text[end - 1] == '"') {
        ++begin;
        --end;
    }
    return text.substr(begin, end - begin);
}

void CheckTrim(const std::string& text) {
    std::string expected = Trimmed(text);
    // Input and output are the same pointer.
    std::string in_place = text;
    fuzz::Check(
        VLIBCStrTrimSpace(in_place.data(), in_place.data()) == static_cast<int>(expected.size()) &&
            in_place.c_str() == expected,
        "trimming in place");
    std::string source = text;
    std::vector<char> out(text.size() + 1, 'x');
    // With a separate output, the source must come back unchanged.
    fuzz::Check(VLIBCStrTrimSpace(source.data(), out.data()) == static_cast<int>(expected.size()) &&
                    out.data() == expected && source == text,
                "trimming into another buffer");
    if (!source.empty()) {
        // An output starting one byte into the input must be refused with -1.
        fuzz::Check(VLIBCStrTrimSpace(source.data(), source.data() + 1) == -1,
                    "an overlapping output is refused");
    }
}

std::string Text(FuzzedDataProvider& in) {
    std::string text = in.ConsumeRandomLengthString(kLongestString);
    // The cut at the first NUL gives the model the same string the list sees through c_str().
    return text.c_str();  // the list holds C strings
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    // Sizes from -8 up are asked for, but CheckList demands a capacity of at least 512, so small
    // and negative requests must be raised.
    SzList list(in.ConsumeIntegralInRange<int>(-8, 2048));
    fuzz::Check(static_cast<bool>(list), "a list");
    Model model;
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
            case 0: {
                std::string text = Text(in);
                fuzz::Check(VLIBCSzListAppend(list.address(), text.c_str()) ==
                                static_cast<int>(model.size()),
                            "append gives the new index");
                model.emplace_back(text);
                break;
            }
            case 1: {
                int index;
                switch (in.ConsumeIntegralInRange<int>(0, 3)) {
                    case 0:
                        // Indexes near INT_MAX and negative ones must be refused; the check below
                        // draws the same line.
                        index = INT_MAX - in.ConsumeIntegralInRange<int>(0, 1000);
                        break;
                    case 1:
                        index = in.ConsumeIntegralInRange<int>(INT_MIN, -1);
                        break;
                    default:
                        // Up to 40 past the end: such an insert pads the gap with fillers, as the
                        // model's resize does. Example: with 2 entries, index 5 gives three
                        // fillers, then the text.
                        index = in.ConsumeIntegralInRange<int>(0, list.size() + 40);
                        break;
                }
                std::string text = Text(in);
                int result = VLIBCSzListInsert(list.address(), index, text.c_str());
                if (index < 0 || index >= INT_MAX - 1000) {
                    fuzz::Check(result == -1, "a negative or impossible index is refused");
                    break;
                }
                fuzz::Check(result == index, "insert gives the index",
                            std::to_string(index) + " gave " + std::to_string(result) +
                                ", capacity " + std::to_string(list.get()->capacity) + ", count " +
                                std::to_string(list.size()));
                if (static_cast<size_t>(index) <= model.size()) {
                    model.insert(model.begin() + index, text);
                } else {
                    model.resize(static_cast<size_t>(index));
                    model.emplace_back(text);
                }
                break;
            }
            case 2: {
                // -1 and the current size both test the refusal of out-of-range indexes.
                int index = in.ConsumeIntegralInRange<int>(-1, list.size());
                const char* removed = VLIBCSzListRemove(list.get(), index);
                if (index < 0 || index >= static_cast<int>(model.size())) {
                    fuzz::Check(removed == nullptr, "removing outside the list fails");
                    break;
                }
                fuzz::Check(removed && removed == model[index].value_or(""),
                            "remove gives the entry");
                model.erase(model.begin() + index);
                break;
            }
            case 3: {
                // Half the time the text is a present entry's, so that finds also hit.
                std::string text = list.size() > 0 && in.ConsumeBool()
                                       ? list[in.ConsumeIntegralInRange<int>(0, list.size() - 1)]
                                       : Text(in);
                if (!text.empty()) {
                    fuzz::Check(VLIBCSzListFind(list.get(), text.c_str()) == ModelFind(model, text),
                                "find gives the first equal entry");
                }
                break;
            }
            case 4:
                VLIBCSzListClear(list.get());
                model.clear();
                break;
            case 5: {
                // Growth stops at 1 MiB of capacity to bound memory.
                if (list.get()->capacity > kLargestExpanded) break;
                VLIBCSzList* grown = VLIBCSzListExpand(list.get());
                fuzz::Check(grown != nullptr, "expansion");
                *list.address() = grown;
                break;
            }
            case 6: {
                // Cut at the first NUL like Text, so the separator matches what the C call sees.
                std::string separator = in.ConsumeRandomLengthString(4).c_str();
                CheckDump(list.get(), model, separator, in.ConsumeIntegralInRange<int>(-1, 700));
                break;
            }
            case 7: {
                std::string delimiters = in.ConsumeRandomLengthString(4).c_str();
                std::string text = Text(in);
                std::vector<std::string> pieces = Pieces(text, delimiters);
                fuzz::Check(VLIBCStrTok(text.c_str(), delimiters.c_str(), list.address()) ==
                                static_cast<int>(pieces.size()),
                            "the number of pieces");
                // The tokenizer appends its pieces to the list, so the model appends them too.
                model.insert(model.end(), pieces.begin(), pieces.end());
                break;
            }
            case 8:
                CheckTrim(Text(in));
                break;
            case 9: {
                // A list's own entry added again: it may move while the list grows.
                if (list.size() == 0) break;
                int index = in.ConsumeIntegralInRange<int>(0, list.size() - 1);
                // Copied before the insert, which shifts every index by one.
                std::string text = model[index].value_or("");
                fuzz::Check(VLIBCSzListInsert(list.address(), 0, list[index]) == 0,
                            "insert of an own entry");
                model.insert(model.begin(), text);
                break;
            }
            // Only 10 reaches here. The splitter must give exactly the non-empty pieces, then
            // nullptr. Example: "a;;b" gives "a", "b", then nullptr.
            default: {
                std::string text = Text(in);
                std::string copy = text;
                char* cursor = copy.data();
                std::vector<std::string> pieces = Pieces(text, ",;");
                for (const std::string& piece : pieces) {
                    char* got = VLIBCStrSep(&cursor, ",;");
                    fuzz::Check(got && piece == got, "the splitter's pieces");
                }
                fuzz::Check(VLIBCStrSep(&cursor, ",;") == nullptr, "the splitter ends");
                break;
            }
        }
        // Checked after every operation, including those that only query the list or test the
        // string functions.
        CheckList(list.get(), model);
    }
    return 0;
}
