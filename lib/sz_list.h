#pragma once

#include <cstddef>

// VLIBCSzList: an ordered list of owned strings in one heap block. The header
// (32 bytes) is followed by the entry pointers, growing upward; the strings are
// stored from the end of the block downward; the block's last byte is the shared
// empty string used as filler. A list is passed around and freed as one pointer;
// operations that may grow it take the address of the caller's pointer.
struct VLIBCSzList {
    int capacity;     // bytes of the whole block
    int count;        // entries
    int free;         // bytes free between the pointer array and the string area
    int mode;         // ordering mode: always 0 (insertion order)
    char* top;        // lowest byte used by the string area
    char* empty;      // the block's last byte, 0: the filler entry
    char* entries[];  // count pointers into the string area (or at empty)
};
static_assert(offsetof(VLIBCSzList, entries) == 32, "the list header takes 32 bytes");

// A new empty list of max(capacity, 512) bytes, or null (error 0x0200).
[[nodiscard]] VLIBCSzList* VLIBCSzListAlloc(int capacity);
void VLIBCSzListFree(VLIBCSzList* list);
void VLIBCSzListClear(VLIBCSzList* list);

// The entry at index, or null (error 0x0D00).
[[nodiscard]] const char* VLIBCSzListGet(const VLIBCSzList* list, int index);
// Index of the first entry equal to str (filler entries never match), or -1.
[[nodiscard]] int VLIBCSzListFind(const VLIBCSzList* list, const char* str);

// Index of the new entry, or -1. May replace *plist by a larger block.
[[nodiscard]] int VLIBCSzListInsert(VLIBCSzList** plist, int index, const char* str);
[[nodiscard]] int VLIBCSzListAppend(VLIBCSzList** plist, const char* str);

// The removed entry's string (valid until the list is expanded, cleared or
// freed), or null (error 0x0D00).
[[nodiscard]] const char* VLIBCSzListRemove(VLIBCSzList* list, int index);

// A block of twice the capacity holding the same entries, compacted; the old
// block is freed. Null (error 0x0200, old list kept) when out of memory.
[[nodiscard]] VLIBCSzList* VLIBCSzListExpand(VLIBCSzList* list);

// Joins the entries with separator into buf (size bytes). Length of the joined
// text, or -1 (0x0D00 bad parameter, 0xBF00 too small).
[[nodiscard]] int VLIBCSzListDump2Str(const VLIBCSzList* list, const char* separator, char* buf,
                                      int size);

// Appends every non-empty piece of str split at any delimiter character.
// Number of pieces appended, or -1.
[[nodiscard]] int VLIBCStrTok(const char* str, const char* delimiters, VLIBCSzList** plist);

// Owner of a list for C++ callers: frees it when the scope ends.
class SzList {
  public:
    explicit SzList(int capacity = 512) : list_(VLIBCSzListAlloc(capacity)) {}
    SzList(const SzList&) = delete;
    SzList& operator=(const SzList&) = delete;
    ~SzList() { VLIBCSzListFree(list_); }

    explicit operator bool() const { return list_ != nullptr; }
    [[nodiscard]] VLIBCSzList* get() const { return list_; }
    [[nodiscard]] VLIBCSzList** address() { return &list_; }
    [[nodiscard]] int size() const { return list_ ? list_->count : 0; }
    const char* operator[](int index) const { return VLIBCSzListGet(list_, index); }

  private:
    VLIBCSzList* list_;
};
