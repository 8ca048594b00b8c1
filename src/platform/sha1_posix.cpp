/*
 * Computes SHA-1 through OpenSSL's EVP interface: the constructor starts a context, update feeds
 * it, and hex_digest finishes it and spells the bytes out in hex. A step that OpenSSL refuses
 * throws std::runtime_error.
 */
#include "platform/sha1.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tolvane::platform {

struct Sha1::Impl {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha1::Sha1() : impl_(std::make_unique<Impl>()) {
    // impl_ is already built here, so a throw still frees the context through ~Impl.
    if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("SHA-1 is not available");
    }
}

Sha1::~Sha1() = default;

void Sha1::update(const void* data, std::size_t size) {
    if (EVP_DigestUpdate(impl_->ctx, data, size) != 1) {
        throw std::runtime_error("SHA-1 update failed");
    }
}

std::string Sha1::hex_digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->ctx, digest, &length) != 1) {
        throw std::runtime_error("SHA-1 digest failed");
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0x3f becomes "3f".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

} // namespace tolvane::platform
