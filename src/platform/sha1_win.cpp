/*
 * Computes SHA-1 through the Windows CNG functions: the constructor opens the algorithm and
 * creates a hash on it, update feeds the data, and hex_digest finishes the hash and writes it as
 * hex. A failure status on that path becomes an exception in check.
 */
#include "platform/sha1.h"

// windows.h comes first: the other Windows headers rely on it.
#include <windows.h>

#include <bcrypt.h>

#include <stdexcept>
#include <string>

namespace tolvane::platform {

namespace {
void check(NTSTATUS status, const char* what) {
    if (status < 0) {
        throw std::runtime_error(std::string("SHA-1: ") + what + " failed");
    }
}
} // namespace

struct Sha1::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Either handle may still be null when the constructor threw halfway. The hash is destroyed
    // before the provider it was created from.
    ~Impl() {
        if (hash) {
            ::BCryptDestroyHash(hash);
        }
        if (algorithm) {
            ::BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {
    check(::BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0),
          "opening the algorithm");
    check(::BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0),
          "creating the hash");
}

Sha1::~Sha1() = default;

void Sha1::update(const void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(const_cast<void*>(data));
    while (size > 0) {
        // BCryptHashData takes a 32-bit length, so larger input goes in pieces of 1 GiB: 2.5 GiB
        // is hashed as 1, 1 and 0.5.
        const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        check(::BCryptHashData(impl_->hash, bytes, chunk, 0), "hashing");
        bytes += chunk;
        size -= chunk;
    }
}

std::string Sha1::hex_digest() {
    unsigned char digest[20];
    check(::BCryptFinishHash(impl_->hash, digest, sizeof digest, 0), "finishing");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

} // namespace tolvane::platform
