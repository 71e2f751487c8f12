// BLAKE2b-512 over memory and over a descriptor.
#include "lib/signature/blake2b.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// Small enough to keep the program's peak memory in its bound while it hashes
// an image of hundreds of megabytes; from the page cache, larger pieces are
// no faster.
constexpr size_t kReadBytes = size_t{64} << 10;

}  // namespace

Blake2b512::Blake2b512() {
    Start();
}

void Blake2b512::Start() {
    // Without a key and at a length in range, the call cannot fail.
    static_cast<void>(crypto_generichash_init(&state_, nullptr, 0, kBlake2b512Bytes));
}

void Blake2b512::Update(const void* data, size_t size) {
    // Fails only on a state that was finalised, which Final never leaves.
    static_cast<void>(
        crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), size));
}

Blake2b512Hash Blake2b512::Final() {
    Blake2b512Hash hash{};
    static_cast<void>(crypto_generichash_final(&state_, hash.data(), hash.size()));
    Start();
    return hash;
}

bool HashDescriptor(int fd, Blake2b512Hash* hash, unsigned long long* size) {
    // Not cleared first: only what read() fills is hashed.
    const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kReadBytes);
    Blake2b512 state;
    unsigned long long total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), kReadBytes);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        state.Update(buffer.get(), static_cast<size_t>(n));
        total += static_cast<unsigned long long>(n);
    }
    *hash = state.Final();
    *size = total;
    return true;
}
