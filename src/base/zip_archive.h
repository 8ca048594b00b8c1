#pragma once
// Zip archives: written member by member with Deflate (through zlib) to a sink of the caller's,
// so an archive never needs all of its members in memory at once; read through libzip, which
// checks every member's checksum. The caller does the file I/O (which keeps Unicode paths in one
// place).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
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

// A standard zip written as its members come: each is compressed and handed to the sink at
// once; `finish` writes the directory. Zip64 records are added only where the counts or offsets
// need them (65,535 members and more, archives past 4 GiB).
class ZipWriter {
public:
    using Sink = std::function<void(std::string_view)>;
    explicit ZipWriter(Sink sink);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    void add(const std::string& name, std::string_view data);
    void finish();
    std::size_t members() const { return entries_.size(); }

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
    };
    void put(std::string_view bytes);

    struct Deflater; // one compressor, reset for each member
    std::unique_ptr<Deflater> deflater_;
    Sink sink_;
    std::vector<Entry> entries_;
    std::uint64_t written_ = 0;
    std::uint16_t dos_time_ = 0, dos_date_ = 0;
    bool finished_ = false;
};

// Reads one member at a time from an archive held in memory (its bytes must outlive the reader).
// Throws ZipError for anything that is not a sound archive.
class ZipReader {
public:
    explicit ZipReader(const std::string& bytes);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    std::size_t size() const { return count_; }
    std::string name(std::size_t index) const;
    std::uint64_t data_size(std::size_t index) const;
    // The member's bytes, checked against its checksum.
    std::string data(std::size_t index) const;

private:
    struct Archive;
    std::unique_ptr<Archive> archive_;
    std::size_t count_ = 0;
};

// The bytes of a standard zip holding the members in order, each compressed with Deflate.
std::string write_zip(const std::vector<ZipMember>& members);
// Every member with its bytes, checked; throws ZipError for anything that is not a sound archive.
std::vector<ZipMember> read_zip(const std::string& bytes);

} // namespace tolvane
