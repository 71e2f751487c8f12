#pragma once

#include <sodium.h>

#include <cstddef>
#include <string_view>
#include <utility>

// Key material of the vault (keys, digests, the identity they come from, the
// decrypted payload) lives only in libsodium's guarded memory: locked out of
// swap, fenced by guard pages and wiped when freed.

// One sodium_malloc block, freed (and so wiped) with its owner.
class SecureBuffer {
  public:
    SecureBuffer() = default;
    // Allocates size bytes (at least one); the owner is empty when that fails.
    explicit SecureBuffer(size_t size);
    SecureBuffer(SecureBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    SecureBuffer& operator=(SecureBuffer&& other) noexcept {
        if (this != &other) {
            Free();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    SecureBuffer(const SecureBuffer&) = delete;
    SecureBuffer& operator=(const SecureBuffer&) = delete;
    ~SecureBuffer() { Free(); }

    explicit operator bool() const { return data_ != nullptr; }
    unsigned char* data() const { return data_; }
    [[nodiscard]] size_t size() const { return size_; }
    [[nodiscard]] std::string_view view(size_t length) const {
        return {reinterpret_cast<const char*>(data_), length};
    }

  private:
    void Free();

    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

// An unkeyed BLAKE2b digest computed piece by piece, its state (which holds
// input not yet compressed) in guarded memory.
class SecureHash {
  public:
    // A digest of length bytes; fails (ok() false) outside the digest's range
    // of 16 to 64 bytes or without memory.
    explicit SecureHash(size_t length);
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] bool Update(const unsigned char* bytes, size_t count);
    [[nodiscard]] bool Update(std::string_view bytes) {
        return Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // Writes the digest (length bytes) to out; the hash cannot be used after.
    [[nodiscard]] bool Final(unsigned char* out);

  private:
    SecureBuffer state_;
    size_t length_;
    bool ok_ = false;
};

// Whether length is a digest length the machine digests accept.
[[nodiscard]] inline bool IsDigestLength(size_t length) {
    return length >= crypto_generichash_BYTES_MIN && length <= crypto_generichash_BYTES_MAX;
}
