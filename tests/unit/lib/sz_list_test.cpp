/*
 * Tests the string list. The list is one block holding 32 bytes of header, a pointer array growing
 * upward and the strings stored downward from the block's end. The tests read the header fields
 * directly and compute the expected free bytes from them: each live entry costs an 8-byte slot
 * plus its length and NUL, and a gap filler costs the slot only. Calls that may grow the list take
 * the address of the list pointer, because expansion moves it to a new block of twice the size.
 * After a direct call to VLIBCSzListExpand the fixture is repointed by hand.
 */
#include "lib/sz_list.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "lib/error_state.h"
#include "tests/case_name.h"

namespace {

// Reads every entry through VLIBCSzListGet; fillers come back as empty strings because they point
// at the block's empty byte.
std::vector<std::string> Entries(const VLIBCSzList* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count; ++i) out.emplace_back(VLIBCSzListGet(list, i));
    return out;
}

// One past the block's last byte: capacity counts the whole block, header included, from the
// list's own address.
const char* BlockEnd(const VLIBCSzList* list) {
    return reinterpret_cast<const char*>(list) + list->capacity;
}

// Bytes of the pointer array and the string area that the live entries need.
int LiveBytes(const VLIBCSzList* list) {
    // Each entry costs 8 for its slot; a filler points at the shared empty byte and owns no string
    // bytes, while an appended "" has its own NUL.
    int bytes = 0;
    for (int i = 0; i < list->count; ++i) {
        const char* entry = list->entries[i];
        bytes += 8 + (entry == list->empty ? 0 : static_cast<int>(strlen(entry)) + 1);
    }
    return bytes;
}

TEST(SzList, NewListHasTheMinimumSizeAndAnEmptyArea) {
    // A request below 512 is raised to 512; 32 bytes go to the header, so 480 remain free.
    SzList small(100);
    ASSERT_TRUE(small);
    EXPECT_EQ(small.get()->capacity, 512);
    EXPECT_EQ(small.get()->free, 480);
    EXPECT_EQ(small.get()->count, 0);
    EXPECT_EQ(small.get()->mode, 0);
    // With nothing stored, top is the block end and the empty byte is the block's last byte.
    EXPECT_EQ(small.get()->top, BlockEnd(small.get()));
    EXPECT_EQ(small.get()->empty, BlockEnd(small.get()) - 1);
    EXPECT_EQ(*small.get()->empty, '\0');

    // A request above the minimum is used as is: 1000 leaves 968 free.
    SzList large(1000);
    EXPECT_EQ(large.get()->capacity, 1000);
    EXPECT_EQ(large.get()->free, 968);
}

TEST(SzList, AppendStoresDownwardAndCostsLengthPlusNine) {
    SzList list;
    EXPECT_EQ(VLIBCSzListAppend(list.address(), "abc"), 0);
    EXPECT_EQ(VLIBCSzListAppend(list.address(), ""), 1);
    // "abc" costs 3 + NUL + an 8-byte slot = 12; "" costs NUL + slot = 9.
    EXPECT_EQ(list.get()->free, 480 - 12 - 9);
    // The strings take 4 + 1 bytes below the end; "abc" sits at end - 4, so its NUL shares the
    // last byte with the empty byte.
    EXPECT_EQ(list.get()->top, BlockEnd(list.get()) - 5);
    EXPECT_EQ(list.get()->entries[0], BlockEnd(list.get()) - 4);
    EXPECT_EQ(Entries(list.get()), (std::vector<std::string>{"abc", ""}));
}

TEST(SzList, AppendingPastTheBlockDoublesItAndKeepsEveryString) {
    SzList list(100);
    std::vector<std::string> expected;
    std::vector<int> capacities{list.get()->capacity};
    const VLIBCSzList* first_block = list.get();
    // Each text has 20 characters and costs 29 bytes: 16 fit in 480, 34 in 992, 69 in 2016. The
    // block therefore doubles three times before all 100 fit.
    for (int i = 0; i < 100; ++i) {
        char text[21];
        snprintf(text, sizeof(text), "string-%013d", i);
        expected.emplace_back(text);
        ASSERT_EQ(VLIBCSzListAppend(list.address(), text), i);
        if (list.get()->capacity != capacities.back()) capacities.push_back(list.get()->capacity);
    }
    // The list moved, which is why appends take the address of the list pointer.
    EXPECT_NE(list.get(), first_block);
    EXPECT_EQ(capacities, (std::vector<int>{512, 1024, 2048, 4096}));
    EXPECT_EQ(Entries(list.get()), expected);
    // 4096 - 32 - 2900 leaves 1164 free.
    EXPECT_EQ(list.get()->free, 4096 - 32 - 100 * 29);
}

TEST(SzList, InsertBeyondTheEndFillsTheGapWithUnfindableFillers) {
    SzList list;
    // Index 5 on an empty list returns 5 and creates slots 0 to 4 as fillers.
    EXPECT_EQ(VLIBCSzListInsert(list.address(), 5, "x"), 5);
    ASSERT_EQ(list.size(), 6);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.get()->entries[i], list.get()->empty) << i;
        EXPECT_STREQ(list[i], "");
    }
    // "x" costs 2 + 8, and each of the five fillers only its 8-byte slot.
    EXPECT_EQ(list.get()->free, 480 - (2 + 8) - 5 * 8);
    // Fillers are never matched, not even by an empty string.
    EXPECT_EQ(VLIBCSzListFind(list.get(), ""), -1);
    EXPECT_EQ(VLIBCSzListFind(list.get(), "x"), 5);

    // Expansion keeps the fillers as fillers of the new block.
    VLIBCSzList* grown = VLIBCSzListExpand(list.get());
    // The fixture still holds the old block until it is repointed.
    ASSERT_NE(grown, nullptr);
    *list.address() = grown;
    EXPECT_EQ(grown->entries[4], grown->empty);
    EXPECT_EQ(VLIBCSzListFind(grown, ""), -1);
    // There were no dead strings, so the free count is a fresh 1024-byte block's less the same
    // live bytes.
    EXPECT_EQ(grown->free, 1024 - 32 - (2 + 8) - 5 * 8);
}

TEST(SzList, InsertInsideShiftsTheFollowingEntries) {
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "b"), 0);
    EXPECT_GE(VLIBCSzListAppend(list.address(), "d"), 0);
    EXPECT_EQ(VLIBCSzListInsert(list.address(), 0, "a"), 0);
    EXPECT_EQ(VLIBCSzListInsert(list.address(), 2, "c"), 2);
    // Inserting at the current count (4) acts as an append and creates no filler.
    EXPECT_EQ(VLIBCSzListInsert(list.address(), 4, "e"), 4);
    EXPECT_EQ(Entries(list.get()), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(VLIBCSzListFind(list.get(), "c"), 2);
}

TEST(SzList, RemoveGivesBackOnlyThePointerSlotUntilTheListIsCompacted) {
    SzList list;
    const std::string text(40, 'r');
    EXPECT_GE(VLIBCSzListAppend(list.address(), "keep"), 0);
    EXPECT_GE(VLIBCSzListAppend(list.address(), text.c_str()), 0);
    // After "keep" (13 bytes) and the 40-character text (49 bytes), 418 of the 480 remain.
    int free_before = list.get()->free;
    const char* removed = VLIBCSzListRemove(list.get(), 1);
    EXPECT_EQ(removed, text);  // still readable
    // Only the 8-byte slot comes back; the 41 string bytes stay used below top until an expansion.
    EXPECT_EQ(list.get()->free, free_before + 8);

    // Each remove-and-append cycle loses 41 bytes to the dead string, so the
    // list ends up expanding although it never holds more than two entries.
    int cycles = 0;
    // Free starts at 426 and drops by 41 per cycle. After ten cycles 16 remain, fewer than the 49
    // the eleventh append needs.
    while (list.get()->capacity == 512) {
        ASSERT_EQ(VLIBCSzListAppend(list.address(), text.c_str()), 1);
        ASSERT_NE(VLIBCSzListRemove(list.get(), 1), nullptr);
        ++cycles;
    }
    EXPECT_EQ(cycles, 11);  // ten cycles fit in the 512-byte block, the eleventh expands it
    EXPECT_EQ(list.get()->capacity, 1024);
    EXPECT_EQ(Entries(list.get()), (std::vector<std::string>{"keep"}));
    // The expansion copied only the live strings: the last cycle's string was
    // appended after it, then removed, so one dead string remains.
    EXPECT_EQ(list.get()->free, 1024 - 32 - LiveBytes(list.get()) - 41);
}

// Shapes of list whose expansion must give the same entries in a block of
// twice the size that holds nothing but the live strings.
struct ExpandCase {
    const char* name;
    void (*build)(VLIBCSzList** plist);
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
    *os << c.name;
}

// 1 to 31 characters: the area of 120 of them spans several 2040-byte runs.
std::string Text(int i) {
    return std::string(static_cast<size_t>(1 + i % 31), static_cast<char>('a' + i % 26));
}

void AppendMany(VLIBCSzList** plist) {
    for (int i = 0; i < 120; ++i) EXPECT_GE(VLIBCSzListAppend(plist, Text(i).c_str()), 0);
}

const ExpandCase kExpandCases[] = {
    {.name = "Appended", .build = AppendMany},
    {.name = "MiddleRemoved",
     .build =
         [](VLIBCSzList** plist) {
             AppendMany(plist);
             EXPECT_NE(VLIBCSzListRemove(*plist, 60), nullptr);
         }},
    {.name = "LastRemoved",
     .build =
         [](VLIBCSzList** plist) {
             AppendMany(plist);
             EXPECT_NE(VLIBCSzListRemove(*plist, (*plist)->count - 1), nullptr);
         }},
    {.name = "FirstRemoved",
     .build =
         [](VLIBCSzList** plist) {
             AppendMany(plist);
             EXPECT_NE(VLIBCSzListRemove(*plist, 0), nullptr);
         }},
    {.name = "InsertedAtFront",
     .build =
         [](VLIBCSzList** plist) {
             AppendMany(plist);
             EXPECT_GE(VLIBCSzListInsert(plist, 0, "front"), 0);
         }},
    {.name = "EmptyFirst",
     .build =
         [](VLIBCSzList** plist) {
             EXPECT_GE(VLIBCSzListAppend(plist, ""), 0);
             AppendMany(plist);
         }},
    {.name = "FillerThenRemoved",
     .build =
         [](VLIBCSzList** plist) {
             // Inserting at 1 into an empty list puts a filler at 0.
             EXPECT_GE(VLIBCSzListInsert(plist, 1, "x"), 0);
             EXPECT_GE(VLIBCSzListAppend(plist, "y"), 0);
             // leaves the filler, "y" and dead "x"
             EXPECT_NE(VLIBCSzListRemove(*plist, 1), nullptr);
         }},
    {.name = "Cleared",
     .build =
         [](VLIBCSzList** plist) {
             AppendMany(plist);
             // Clear drops all 120 entries but keeps the block, so "after" goes into the same 8192
             // bytes.
             VLIBCSzListClear(*plist);
             EXPECT_GE(VLIBCSzListAppend(plist, "after"), 0);
         }},
};

class Expand : public testing::TestWithParam<ExpandCase> {};

TEST_P(Expand, KeepsTheEntriesAndDropsDeadStrings) {
    // The 120 texts take under 3000 bytes, so 8192 holds every case without growing and the only
    // expansion is the one called below.
    SzList list(8192);
    GetParam().build(list.address());
    std::vector<std::string> before = Entries(list.get());
    // Record which slots are fillers, since Entries reads them as empty strings just like an
    // appended "".
    std::vector<bool> filler;
    for (int i = 0; i < list.size(); ++i)
        filler.push_back(list.get()->entries[i] == list.get()->empty);
    int capacity = list.get()->capacity;
    int live = LiveBytes(list.get());

    VLIBCSzList* grown = VLIBCSzListExpand(list.get());
    ASSERT_NE(grown, nullptr);
    *list.address() = grown;
    EXPECT_EQ(grown->capacity, 2 * capacity);
    EXPECT_EQ(Entries(grown), before);
    // Twice the capacity less the header and exactly the live bytes: removed strings are not
    // copied.
    EXPECT_EQ(grown->free, 2 * capacity - 32 - live);
    // Only the string area, the live bytes without their 8-byte slots, lies below the new block's
    // end.
    EXPECT_EQ(grown->top, BlockEnd(grown) - (live - 8 * grown->count));
    for (int i = 0; i < grown->count; ++i) {
        if (filler[i]) {
            EXPECT_EQ(grown->entries[i], grown->empty) << i;
        }
    }
    // The new block must accept further appends at the next index.
    EXPECT_EQ(VLIBCSzListAppend(list.address(), "more"), static_cast<int>(before.size()));
    EXPECT_EQ(Entries(grown).back(), "more");
}

INSTANTIATE_TEST_SUITE_P(Shapes, Expand, testing::ValuesIn(kExpandCases), CaseName());

TEST(SzList, OutOfRangeIndexesAreParameterErrors) {
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "only"), 0);
    // For a list of one entry, -1 and 1 both fall outside the valid range.
    for (int index : {-1, 1}) {
        // Reset before each call so each check sees only that call's error.
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCSzListGet(list.get(), index), nullptr);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCSzListRemove(list.get(), index), nullptr);
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_BAD_PARAMETER);
    }
    EXPECT_EQ(list.size(), 1);
    EXPECT_STREQ(VLIBCSzListRemove(list.get(), 0), "only");
    // Removing from an empty list also returns null.
    EXPECT_EQ(VLIBCSzListRemove(list.get(), 0), nullptr);  // now empty
    EXPECT_EQ(VLIBCSzListGet(nullptr, 0), nullptr);
    EXPECT_EQ(VLIBCSzListRemove(nullptr, 0), nullptr);
}

TEST(SzList, FreeAndClearAcceptNull) {
    // Both calls return without effect on a null list.
    VLIBCSzListFree(nullptr);
    VLIBCSzListClear(nullptr);
}

TEST(SzList, FindingNothingRecordsNoError) {
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "a"), 0);
    EXPECT_GE(VLIBCSzListAppend(list.address(), "b"), 0);
    EXPECT_GE(VLIBCSzListAppend(list.address(), "a"), 0);
    // With duplicates, Find returns the first index.
    EXPECT_EQ(VLIBCSzListFind(list.get(), "a"), 0);
    // A marker error set beforehand shows that a failed search leaves the error state as it was;
    // "A" differs in case and does not match.
    VLIBCErrSet(0x1234, "marker", 1);
    EXPECT_EQ(VLIBCSzListFind(list.get(), "A"), -1);
    EXPECT_EQ(VLIBCErrGet(), 0x1234);
}

TEST(SzList, ClearKeepsTheGrownBlock) {
    SzList list;
    const std::string text(300, 'c');
    // Each 300-character string costs 309 bytes; two need 618, more than 480, so the second append
    // grows the block to 1024.
    EXPECT_GE(VLIBCSzListAppend(list.address(), text.c_str()), 0);
    EXPECT_GE(VLIBCSzListAppend(list.address(), text.c_str()), 0);
    ASSERT_EQ(list.get()->capacity, 1024);
    VLIBCSzListClear(list.get());
    EXPECT_EQ(list.get()->capacity, 1024);
    EXPECT_EQ(list.size(), 0);
    // Clear resets count, free and top to those of an empty block of the kept capacity.
    EXPECT_EQ(list.get()->free, 1024 - 32);
    EXPECT_EQ(list.get()->top, BlockEnd(list.get()));
    EXPECT_EQ(VLIBCSzListAppend(list.address(), "again"), 0);
    EXPECT_STREQ(list[0], "again");
}

TEST(SzList, AppendingAnEntryOfTheSameListSurvivesTheExpansion) {
    SzList list;
    const std::string text(200, 's');
    EXPECT_GE(VLIBCSzListAppend(list.address(), text.c_str()), 0);
    EXPECT_GE(VLIBCSzListAppend(list.address(), std::string(200, 't').c_str()), 0);
    // Two 200-character strings use 418 of the 480 bytes, leaving 62, fewer than the 209 the third
    // append needs.
    ASSERT_LT(list.get()->free, 209);
    // The argument lives in the block that the expansion frees.
    EXPECT_EQ(VLIBCSzListAppend(list.address(), list[0]), 2);
    EXPECT_EQ(list.get()->capacity, 1024);
    // The new entry still equals the text, although its source pointed into the block that
    // expansion replaced.
    EXPECT_EQ(list[2], text);
}

TEST(SzList, SizesBeyondAnIntFailWithoutTouchingTheList) {
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "a"), 0);
    const VLIBCSzList* block = list.get();
    // At 8 bytes per slot, both indexes need a pointer array of more than INT_MAX bytes; 1 << 28
    // slots alone take 2^31 bytes.
    for (int index : {INT_MAX, 1 << 28}) {
        VLIBCErrSet(0, nullptr, 0);
        EXPECT_EQ(VLIBCSzListInsert(list.address(), index, "b"), -1) << index;
        EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OUT_OF_MEMORY);
    }

    // A string of more than INT_MAX characters, made of one 1 MiB page run of
    // 'a' mapped 2049 times in a row and ended by a NUL byte.
    constexpr size_t kChunk = 1 << 20;
    // 2049 MiB is one MiB more than 2^31 bytes, so the string length exceeds INT_MAX.
    constexpr size_t kChunks = 2049;
    int fd = memfd_create("long-string", 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, kChunk), 0);
    std::string chunk(kChunk, 'a');
    ASSERT_EQ(pwrite(fd, chunk.data(), kChunk, 0), static_cast<ssize_t>(kChunk));
    size_t total = (kChunks + 1) * kChunk;
    // Reserve the whole span, including one extra writable anonymous MiB that holds the
    // terminator.
    auto* area = static_cast<char*>(
        mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    for (size_t i = 0; i < kChunks; ++i) {
        // Every chunk maps the same 1 MiB file area read-only over the reserved span, so the long
        // string costs only 1 MiB of memory.
        ASSERT_NE(mmap(area + i * kChunk, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0),
                  MAP_FAILED);
    }
    close(fd);
    area[kChunks * kChunk] = '\0';  // the anonymous tail ends the string

    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListAppend(list.address(), area), -1);
    EXPECT_EQ(VLIBCErrGet(), VLIBC_ERR_OUT_OF_MEMORY);
    munmap(area, total);

    // A failed append leaves the block, the entries and the free count (480 - 10 for "a") as they
    // were.
    EXPECT_EQ(list.get(), block);
    EXPECT_EQ(Entries(list.get()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(list.get()->free, 480 - 10);
}

struct JoinCase {
    const char* name;
    std::vector<const char*> entries;
    const char* separator;
    int size;
    int result;
    const char* text;
    int error;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.name;
}

class Dump2Str : public testing::TestWithParam<JoinCase> {};

TEST_P(Dump2Str, JoinsWhileTheTextAndItsNulFit) {
    const JoinCase& c = GetParam();
    SzList list;
    for (const char* entry : c.entries) EXPECT_GE(VLIBCSzListAppend(list.address(), entry), 0);
    // Filled with 'X', so the string check also proves that the function wrote a terminating NUL.
    std::string buf(static_cast<size_t>(c.size), 'X');
    VLIBCErrSet(0, nullptr, 0);
    EXPECT_EQ(VLIBCSzListDump2Str(list.get(), c.separator, buf.data(), c.size), c.result);
    EXPECT_STREQ(buf.c_str(), c.text);
    EXPECT_EQ(VLIBCErrGet(), c.error);
}

// Entries are written only while the text so far plus its NUL fits. At size 4, "a,bc" needs 5, so
// only "a" is kept and the call returns -1 with VLIBC_ERR_STR_TOO_SMALL. The buffer is terminated
// even when nothing fits.
INSTANTIATE_TEST_SUITE_P(Cases, Dump2Str,
                         testing::Values(JoinCase{.name = "TextAndNulFit",
                                                  .entries = {"a", "bc"},
                                                  .separator = ",",
                                                  .size = 5,
                                                  .result = 4,
                                                  .text = "a,bc",
                                                  .error = VLIBC_ERR_NONE},
                                         JoinCase{.name = "NulDoesNotFit",
                                                  .entries = {"a", "bc"},
                                                  .separator = ",",
                                                  .size = 4,
                                                  .result = -1,
                                                  .text = "a",
                                                  .error = VLIBC_ERR_STR_TOO_SMALL},
                                         JoinCase{.name = "FirstEntryDoesNotFit",
                                                  .entries = {"abc"},
                                                  .separator = ",",
                                                  .size = 3,
                                                  .result = -1,
                                                  .text = "",
                                                  .error = VLIBC_ERR_STR_TOO_SMALL},
                                         JoinCase{.name = "EmptySeparator",
                                                  .entries = {"a", "bc", "d"},
                                                  .separator = "",
                                                  .size = 8,
                                                  .result = 4,
                                                  .text = "abcd",
                                                  .error = VLIBC_ERR_NONE},
                                         JoinCase{.name = "EmptyEntry",
                                                  .entries = {"a", "", "d"},
                                                  .separator = ", ",
                                                  .size = 8,
                                                  .result = 6,
                                                  .text = "a, , d",
                                                  .error = VLIBC_ERR_NONE},
                                         JoinCase{.name = "NoEntries",
                                                  .entries = {},
                                                  .separator = ",",
                                                  .size = 1,
                                                  .result = 0,
                                                  .text = "",
                                                  .error = VLIBC_ERR_NONE}),
                         CaseName());

TEST(StrTok, AppendsTheNonEmptyPieces) {
    SzList list;
    EXPECT_GE(VLIBCSzListAppend(list.address(), "before"), 0);
    const char text[] = "1..2.3";
    // The return value counts the pieces this call appended, not the list's size; the empty piece
    // between the two dots is skipped.
    EXPECT_EQ(VLIBCStrTok(text, ".", list.address()), 3);
    EXPECT_STREQ(text, "1..2.3");  // the caller's text is not cut
    EXPECT_EQ(VLIBCStrTok(" md0\t/volume1  ext4\n", " \t\n", list.address()), 3);
    // A text of delimiters only appends nothing and returns 0.
    EXPECT_EQ(VLIBCStrTok("...", ".", list.address()), 0);
    EXPECT_EQ(Entries(list.get()),
              (std::vector<std::string>{"before", "1", "2", "3", "md0", "/volume1", "ext4"}));
}

}  // namespace
