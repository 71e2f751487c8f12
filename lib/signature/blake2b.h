#pragma once

#include <sodium.h>

#include <array>
#include <cstddef>

// BLAKE2b-512 (unkeyed, libsodium's crypto_generichash): the hash of the
// archive listing's entries and the one minisign signs (prehashed).

inline constexpr size_t kBlake2b512Bytes = 64;
static_assert(crypto_generichash_BYTES_MAX == kBlake2b512Bytes);

using Blake2b512Hash = std::array<unsigned char, kBlake2b512Bytes>;

// A hash fed piece by piece, for a file the program reads anyway.
class Blake2b512 {
  public:
    Blake2b512();
    void Update(const void* data, size_t size);
    // The hash of everything fed since construction (or the last Final); the
    // object starts a new hash afterwards.
    [[nodiscard]] Blake2b512Hash Final();

  private:
    void Start();

    crypto_generichash_state state_;
};

// Hashes what fd gives from its position to its end, read in pieces of 64 KiB:
// false when a read fails (hash and size are then left as they were), else the
// hash and the number of bytes read.
[[nodiscard]] bool HashDescriptor(int fd, Blake2b512Hash* hash, unsigned long long* size);
