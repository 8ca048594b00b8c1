#pragma once
// Zip archives in memory through libzip: members are written with Deflate, and reading checks
// every member's checksum. The caller does the file I/O (which keeps Unicode paths in one place).
#include <stdexcept>
#include <string>
#include <vector>

namespace tolvane {

struct ZipMember {
    std::string name;
    std::string data;
};

class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of a standard zip holding the members in order, each compressed with Deflate.
std::string write_zip(const std::vector<ZipMember>& members);
// Every member with its bytes, checked; throws ZipError for anything that is not a sound archive.
std::vector<ZipMember> read_zip(const std::string& bytes);

} // namespace tolvane
