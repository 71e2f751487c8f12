#include "lib/vault/secure_memory.h"

#include <algorithm>

SecureBuffer::SecureBuffer(size_t size) {
    // sodium_malloc needs the library's page size, which sodium_init sets up.
    if (sodium_init() < 0) return;
    data_ = static_cast<unsigned char*>(sodium_malloc(std::max<size_t>(size, 1)));
    if (data_) size_ = size;
}

void SecureBuffer::Free() {
    if (data_) sodium_free(data_);
    data_ = nullptr;
    size_ = 0;
}

// The state is allocated at its exact size (a multiple of its 64-byte
// alignment): sodium_malloc places a block against the end of a page, so the
// block keeps the alignment the state type asks for.
SecureHash::SecureHash(size_t length) : state_(crypto_generichash_statebytes()), length_(length) {
    ok_ = IsDigestLength(length) && state_ &&
          crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                                  nullptr, 0, length) == 0;
}

bool SecureHash::Update(const unsigned char* bytes, size_t count) {
    ok_ = ok_ && crypto_generichash_update(
                     reinterpret_cast<crypto_generichash_state*>(state_.data()), bytes, count) == 0;
    return ok_;
}

bool SecureHash::Final(unsigned char* out) {
    bool done =
        ok_ && crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                                        out, length_) == 0;
    ok_ = false;
    return done;
}
