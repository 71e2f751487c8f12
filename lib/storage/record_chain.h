#pragma once

#include <memory>
#include <new>

// Allocation and release of the records of the singly linked volume lists.

// A zero-filled record, or null when memory runs out.
template <typename Record>
[[nodiscard]] std::unique_ptr<Record> NewRecord() {
    try {
        return std::make_unique<Record>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Frees a chain record by record (no recursion, however long the chain).
template <typename Record>
void FreeChain(Record* head) {
    while (head) {
        std::unique_ptr<Record> record(head);
        head = head->next;
    }
}
