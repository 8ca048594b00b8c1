#pragma once
// SHA-1 digests of file contents (duplicate detection), from the system's crypto library.
#include <cstddef>
#include <memory>
#include <string>

namespace tolvane::platform {

class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything given so far, as 40 lower-case hexadecimal digits. Ends the hash.
    std::string hex_digest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tolvane::platform
