// The string list: one heap block with a 32-byte header, the entry pointers
// growing up behind it and the strings growing down from the block's end.
#include "lib/sz_list.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "lib/error_state.h"
#include "lib/log.h"
#include "lib/str_util.h"

namespace {

constexpr int kMinCapacity = 512;
constexpr int kHeaderSize = static_cast<int>(offsetof(VLIBCSzList, entries));
constexpr int kSlotSize = static_cast<int>(sizeof(char*));

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<char, FreeDeleter>;

char* BlockBegin(const VLIBCSzList* list) {
    return reinterpret_cast<char*>(const_cast<VLIBCSzList*>(list));
}
char* BlockEnd(const VLIBCSzList* list) {
    return BlockBegin(list) + list->capacity;
}

bool InsideBlock(const VLIBCSzList* list, const char* p) {
    auto address = reinterpret_cast<uintptr_t>(p);
    return address >= reinterpret_cast<uintptr_t>(BlockBegin(list)) &&
           address < reinterpret_cast<uintptr_t>(BlockEnd(list));
}

// Sets up an empty list in a block of capacity bytes. The first string stored
// ends at the block's last byte, so its terminating NUL doubles as the filler.
void ResetEmpty(VLIBCSzList* list, int capacity) {
    list->capacity = capacity;
    list->count = 0;
    list->free = capacity - kHeaderSize;
    list->top = BlockEnd(list);
    list->empty = BlockEnd(list) - 1;
    *list->empty = '\0';
}

// Copies str (length bytes and its NUL) below top and returns where it went.
char* PushString(VLIBCSzList* list, const char* str, size_t length) {
    list->top -= length + 1;
    memcpy(list->top, str, length + 1);
    return list->top;
}

// Number of NUL bytes in [begin, end), eight bytes at a time: expansions count
// the NULs of the whole string area, so this runs at close to memory speed.
size_t CountNuls(const char* begin, const char* end) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFULL;
    constexpr uint64_t kLanes = 0x0001000100010001ULL;
    size_t zeros = 0;
    while (end - begin >= 8) {
        uint64_t flags = 0;  // per byte: zeros seen there, at most 255
        for (int i = 0; i < 255 && end - begin >= 8; ++i, begin += 8) {
            uint64_t word;
            memcpy(&word, begin, sizeof(word));
            // 0x80 in exactly the zero bytes: no carry crosses a byte.
            uint64_t zero_bytes = ~(((word & kLow7) + kLow7) | word | kLow7);
            flags += zero_bytes >> 7;
        }
        uint64_t pairs = (flags & kLowBytes) + ((flags >> 8) & kLowBytes);
        zeros += (pairs * kLanes) >> 48;
    }
    for (; begin < end; ++begin) zeros += *begin == '\0';
    return zeros;
}

// Whether the string area holds exactly the entries' strings, each once, in
// entry order from the block's end down: the layout that appending produces.
// Every stored string ends in one NUL, so the area is a run of whole strings;
// with one NUL per entry and the entries at distinct string starts in falling
// order, no removed string lies in between, and the area is already the
// compacted copy an expansion would make. A first entry at the filler byte is
// left to the entry-by-entry copy, which turns it into the new filler.
bool AreaIsCompactInOrder(const VLIBCSzList* list) {
    if (list->count > 0 && list->entries[0] == list->empty) return false;
    const char* end = BlockEnd(list);
    const char* above = end;
    for (int i = 0; i < list->count; ++i) {
        if (list->entries[i] >= above) return false;
        above = list->entries[i];
    }
    return above == list->top && CountNuls(list->top, end) == static_cast<size_t>(list->count);
}

// Expansion of an area in append order: one move of the whole area, every
// entry keeping its distance from the block's end.
void MoveWholeArea(const VLIBCSzList* list, VLIBCSzList* grown) {
    size_t area = static_cast<size_t>(BlockEnd(list) - list->top);
    grown->top -= area;
    memcpy(grown->top, list->top, area);
    for (int i = 0; i < list->count; ++i) {
        grown->entries[i] = BlockEnd(grown) - (BlockEnd(list) - list->entries[i]);
    }
    grown->free -= static_cast<int>(area) + list->count * kSlotSize;
}

// Expansion in general: the entries are copied in order, fillers become the
// new block's filler, and the strings of removed entries are left behind.
void CopyLiveEntries(const VLIBCSzList* list, VLIBCSzList* grown) {
    for (int i = 0; i < list->count; ++i) {
        const char* entry = list->entries[i];
        if (entry == list->empty) {
            grown->entries[i] = grown->empty;
            grown->free -= kSlotSize;
        } else {
            size_t length = strlen(entry);
            grown->entries[i] = PushString(grown, entry, length);
            grown->free -= static_cast<int>(length) + 1 + kSlotSize;
        }
    }
}

}  // namespace

VLIBCSzList* VLIBCSzListAlloc(int capacity) {
    static constexpr char kLogTag[] = "list_alloc";
    if (capacity < kMinCapacity) capacity = kMinCapacity;
    auto* list = static_cast<VLIBCSzList*>(std::malloc(static_cast<size_t>(capacity)));
    if (!list) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    list->mode = 0;
    ResetEmpty(list, capacity);
    return list;
}

void VLIBCSzListFree(VLIBCSzList* list) {
    std::free(list);
}

void VLIBCSzListClear(VLIBCSzList* list) {
    if (list) ResetEmpty(list, list->capacity);
}

const char* VLIBCSzListGet(const VLIBCSzList* list, int index) {
    static constexpr char kLogTag[] = "list_get";
    if (!list || index < 0 || index >= list->count) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    return list->entries[index];
}

int VLIBCSzListFind(const VLIBCSzList* list, const char* str) {
    static constexpr char kLogTag[] = "list_find";
    if (!list || !str) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    for (int i = 0; i < list->count; ++i) {
        const char* entry = list->entries[i];
        if (entry != list->empty && strcmp(entry, str) == 0) return i;
    }
    return -1;
}

VLIBCSzList* VLIBCSzListExpand(VLIBCSzList* list) {
    static constexpr char kLogTag[] = "list_expand";
    if (!list) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    // The size fields are ints: a block past INT_MAX bytes cannot be described.
    if (list->capacity > INT_MAX / 2) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    int capacity = list->capacity * 2;
    auto* grown = static_cast<VLIBCSzList*>(std::malloc(static_cast<size_t>(capacity)));
    if (!grown) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return nullptr;
    }
    grown->mode = list->mode;
    ResetEmpty(grown, capacity);

    if (AreaIsCompactInOrder(list)) {
        MoveWholeArea(list, grown);
    } else {
        CopyLiveEntries(list, grown);
    }
    grown->count = list->count;
    std::free(list);
    return grown;
}

int VLIBCSzListInsert(VLIBCSzList** plist, int index, const char* str) {
    static constexpr char kLogTag[] = "list_insert";
    if (!plist || !*plist || !str || index < 0) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    VLIBCSzList* list = *plist;
    size_t length = strlen(str);
    // 64-bit sums: a huge string or index must fail, not wrap into a small need.
    int64_t need = static_cast<int64_t>(length) + 1 + kSlotSize;
    if (index > list->count) need += static_cast<int64_t>(index - list->count) * kSlotSize;
    if (need > INT_MAX - kHeaderSize) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }

    MallocBuffer own_copy;  // str may be an entry of this very list
    if (list->free < need && InsideBlock(list, str)) {
        own_copy.reset(static_cast<char*>(std::malloc(length + 1)));
        if (!own_copy) {
            VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        memcpy(own_copy.get(), str, length + 1);
        str = own_copy.get();
    }
    while (list->free < need) {
        VLIBCSzList* grown = VLIBCSzListExpand(list);
        if (!grown) {
            VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
            return -1;
        }
        list = grown;
        *plist = list;
    }

    char* stored = PushString(list, str, length);
    if (index < list->count) {
        memmove(&list->entries[index + 1], &list->entries[index],
                static_cast<size_t>(list->count - index) * sizeof(char*));
        ++list->count;
    } else {
        for (int i = list->count; i < index; ++i) list->entries[i] = list->empty;
        list->count = index + 1;
    }
    list->entries[index] = stored;
    list->free -= static_cast<int>(need);
    return index;
}

int VLIBCSzListAppend(VLIBCSzList** plist, const char* str) {
    static constexpr char kLogTag[] = "list_append";
    if (!plist || !*plist || !str) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    return VLIBCSzListInsert(plist, (*plist)->count, str);
}

const char* VLIBCSzListRemove(VLIBCSzList* list, int index) {
    static constexpr char kLogTag[] = "list_remove";
    if (!list || index < 0 || index >= list->count) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return nullptr;
    }
    const char* removed = list->entries[index];
    --list->count;
    list->free += kSlotSize;
    memmove(&list->entries[index], &list->entries[index + 1],
            static_cast<size_t>(list->count - index) * sizeof(char*));
    return removed;
}

int VLIBCSzListDump2Str(const VLIBCSzList* list, const char* separator, char* buf, int size) {
    static constexpr char kLogTag[] = "list_dump2str";
    if (!list || !separator || !buf || size <= 0) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        VLOG_ERR("Parameter error");
        return -1;
    }
    memset(buf, 0, static_cast<size_t>(size));
    size_t separator_length = strlen(separator);
    int64_t total = 0;
    char* out = buf;
    for (int i = 0; i < list->count; ++i) {
        const char* entry = list->entries[i];
        size_t length = strlen(entry);
        total +=
            static_cast<int64_t>(length) + (i > 0 ? static_cast<int64_t>(separator_length) : 0);
        if (total >= size) {
            VLIBC_ERR_SET(VLIBC_ERR_STR_TOO_SMALL);
            return -1;
        }
        // Each copy takes its NUL along, so the text so far is always ended.
        if (i > 0) {
            memcpy(out, separator, separator_length + 1);
            out += separator_length;
        }
        memcpy(out, entry, length + 1);
        out += length;
    }
    return static_cast<int>(total);
}

int VLIBCStrTok(const char* str, const char* delimiters, VLIBCSzList** plist) {
    static constexpr char kLogTag[] = "str_tok";
    if (!str || !delimiters || !plist || !*plist) {
        VLIBC_ERR_SET(VLIBC_ERR_BAD_PARAMETER);
        return -1;
    }
    MallocBuffer copy(strdup(str));
    if (!copy) {
        VLIBC_ERR_SET(VLIBC_ERR_OUT_OF_MEMORY);
        return -1;
    }
    int appended = 0;
    char* cursor = copy.get();
    while (char* piece = VLIBCStrSep(&cursor, delimiters)) {
        if (VLIBCSzListAppend(plist, piece) < 0) return -1;
        ++appended;
    }
    return appended;
}
