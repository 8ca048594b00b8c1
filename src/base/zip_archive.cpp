/*
 * Writes zip archives as a run of little-endian records and reads them back through libzip.
 * ZipWriter::add compresses a member, hands its header and bytes to the sink and remembers where
 * it began; finish turns those entries into the directory, without which a reader cannot find the
 * members. put counts the bytes handed over, and that count supplies the offsets in the records.
 * ZipReader opens the archive once and then looks members up by index. write_zip and read_zip wrap
 * the two for archives held whole in memory.
 */
#include "base/zip_archive.h"

#include <zip.h>
#include <zlib.h>

#include <fmt/chrono.h>

#include <ctime>
#include <limits>

namespace tolvane {

namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    // The message is copied first, because the error's text may be freed with it.
    const std::string message = what + ": " + zip_error_strerror(error);
    zip_error_fini(error);
    throw ZipError(message);
}

[[noreturn]] void fail(const std::string& what, zip_t* archive) {
    throw ZipError(what + ": " + zip_strerror(archive));
}

// An archive with no members: libzip opens none from memory, but a standard empty zip is its
// 22-byte end-of-directory record.
const std::string kEmptyZip("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEnd = 0x06054b50;
constexpr std::uint32_t kEnd64 = 0x06064b50;
constexpr std::uint32_t kEnd64Locator = 0x07064b50;
constexpr std::uint16_t kUtf8Names = 0x0800;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kVersion = 20;   // Deflate
constexpr std::uint16_t kVersion64 = 45; // Zip64 records
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFFu;

// Low byte first, as zip records need on any processor; u32 and u64 build on this, so kLocalHeader
// comes out as 50 4B 03 04.
void u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void u32(std::string& out, std::uint32_t v) {
    u16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    u16(out, static_cast<std::uint16_t>(v >> 16));
}
void u64(std::string& out, std::uint64_t v) {
    u32(out, static_cast<std::uint32_t>(v & kMax32));
    u32(out, static_cast<std::uint32_t>(v >> 32));
}

} // namespace

// Raw Deflate of a whole member at a time (the zip's own headers carry its sizes and checksum).
struct ZipWriter::Deflater {
    z_stream z{};
    Deflater() {
        // Negative window bits leave out zlib's own header and trailer, which have no place inside
        // a zip member.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                         Z_DEFAULT_STRATEGY) != Z_OK) {
            throw ZipError("cannot start compressing");
        }
    }
    ~Deflater() { deflateEnd(&z); }
    std::string deflated(std::string_view data) {
        // Drops the state left by the previous member; without it the finished stream would take
        // no more input.
        deflateReset(&z);
        // Room for the worst case lets one deflate call finish the member, so any result but
        // Z_STREAM_END is a failure. The surplus is cut off afterwards.
        std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
            throw ZipError("cannot compress");
        }
        out.resize(static_cast<std::size_t>(z.total_out));
        return out;
    }
};

ZipWriter::ZipWriter(Sink sink) : deflater_(std::make_unique<Deflater>()), sink_(std::move(sink)) {
    const std::tm t = fmt::localtime(std::time(nullptr));
    // Hours, minutes and halved seconds share 16 bits: 13:45:30 gives 13 * 2048 + 45 * 32 + 15 =
    // 28079. The stamp is taken once, so all members carry the same one.
    dos_time_ = static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    // The date field counts years from 1980 and cannot hold earlier ones, which become 0.
    const int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    dos_date_ = static_cast<std::uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

ZipWriter::~ZipWriter() = default;

// Output must go through here: bytes sent to the sink directly would shift every later offset.
void ZipWriter::put(std::string_view bytes) {
    sink_(bytes);
    written_ += bytes.size();
}

void ZipWriter::add(const std::string& name, std::string_view data) {
    if (finished_) {
        throw ZipError("cannot add " + name + ": the archive is finished");
    }
    // Members this large would need Zip64 sizes; no crate comes near.
    if (data.size() >= kMax32 || name.size() >= kMax16) {
        throw ZipError("cannot add " + name + ": too large for the archive");
    }
    // written_ is read before the header goes out, so the offset points at the member's local
    // header.
    Entry e{name, 0, 0, data.size(), written_};
    e.crc = static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0),
                                             reinterpret_cast<const Bytef*>(data.data()),
                                             static_cast<uInt>(data.size())));
    // Compressed in full before the header is written, because the header carries the packed size
    // and the sink cannot be rewound to fill it in.
    const std::string packed = deflater_->deflated(data);
    if (packed.size() >= kMax32) {
        throw ZipError("cannot add " + name + ": too large for the archive");
    }
    e.compressed = packed.size();
    std::string header;
    u32(header, kLocalHeader);
    u16(header, e.offset >= kMax32 ? kVersion64 : kVersion); // as the directory says
    u16(header, kUtf8Names);
    u16(header, kDeflate);
    u16(header, dos_time_);
    u16(header, dos_date_);
    u32(header, e.crc);
    u32(header, static_cast<std::uint32_t>(e.compressed));
    u32(header, static_cast<std::uint32_t>(e.size));
    u16(header, static_cast<std::uint16_t>(name.size()));
    u16(header, 0);
    header += name;
    put(header);
    put(packed);
    // Recorded only after both writes succeed, so the directory never lists a member whose writing
    // threw.
    entries_.push_back(std::move(e));
}

void ZipWriter::finish() {
    if (finished_) {
        return;
    }
    // Set before the first write, so add refuses from here on and a second finish writes nothing,
    // even if the sink threw in the first.
    finished_ = true;
    const std::uint64_t directory_at = written_;
    for (const auto& e : entries_) {
        // Only the offset can outgrow its 32 bits here, since add limits both sizes.
        const bool far = e.offset >= kMax32;
        std::string header;
        u32(header, kCentralHeader);
        u16(header, kVersion64);
        u16(header, far ? kVersion64 : kVersion);
        u16(header, kUtf8Names);
        u16(header, kDeflate);
        u16(header, dos_time_);
        u16(header, dos_date_);
        u32(header, e.crc);
        u32(header, static_cast<std::uint32_t>(e.compressed));
        u32(header, static_cast<std::uint32_t>(e.size));
        u16(header, static_cast<std::uint16_t>(e.name.size()));
        // 12 bytes: 2 for the field's id, 2 for its length and 8 for the offset, written after the
        // name below.
        u16(header, far ? 12 : 0); // the Zip64 field with the offset alone
        u16(header, 0);            // comment
        u16(header, 0);            // disk
        u16(header, 0);            // internal attributes
        u32(header, 0);            // external attributes
        u32(header, far ? kMax32 : static_cast<std::uint32_t>(e.offset));
        header += e.name;
        if (far) {
            u16(header, 0x0001);
            u16(header, 8);
            u64(header, e.offset);
        }
        put(header);
    }
    // Taken before the end records, which are not part of the directory.
    const std::uint64_t directory_size = written_ - directory_at;
    const std::uint64_t count = entries_.size();
    std::string end;
    if (count >= kMax16 || directory_at >= kMax32 || directory_size >= kMax32) {
        const std::uint64_t end64_at = written_;
        u32(end, kEnd64);
        // Two 16-bit, two 32-bit and four 64-bit values follow: 4 + 8 + 32 = 44. Adding a value
        // below changes this number.
        u64(end, 44); // the record's size after this field
        u16(end, kVersion64);
        u16(end, kVersion64);
        u32(end, 0);
        u32(end, 0);
        u64(end, count);
        u64(end, count);
        u64(end, directory_size);
        u64(end, directory_at);
        u32(end, kEnd64Locator);
        u32(end, 0);
        // Points back at the Zip64 record: a reader finds the locator just before the end record
        // and goes on from there.
        u64(end, end64_at);
        u32(end, 1);
    }
    u32(end, kEnd);
    u16(end, 0);
    u16(end, 0);
    // A capped value sends the reader to the Zip64 record: 70,000 members are written as 65,535
    // here and in full above.
    u16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    u16(end, static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    u32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size, kMax32)));
    u32(end, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_at, kMax32)));
    u16(end, 0);
    put(end);
}

struct ZipReader::Archive {
    zip_t* zip = nullptr;
    ~Archive() {
        if (zip != nullptr) {
            zip_discard(zip);
        }
    }
};

ZipReader::ZipReader(const std::string& bytes) : archive_(std::make_unique<Archive>()) {
    // Leaves zip null and count_ at 0. No index is valid then, so the member functions must not be
    // called.
    if (bytes == kEmptyZip) {
        return;
    }
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the buffer, which stays the caller's and is read in place.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        fail("cannot read the archive", &error);
    }
    archive_->zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive_->zip == nullptr) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it, and freeing it here would free it twice.
        zip_source_free(source);
        fail("not a sound zip archive", &error);
    }
    count_ = static_cast<std::size_t>(zip_get_num_entries(archive_->zip, 0));
}

ZipReader::~ZipReader() = default;

namespace {

zip_stat_t stat_of(zip_t* archive, std::size_t index) {
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip flags the fields it could fill in. Name and size are required, so callers use them
    // without a further check.
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) {
        fail("damaged member", archive);
    }
    return st;
}

} // namespace

std::string ZipReader::name(std::size_t index) const {
    // The name points into libzip's memory; the returned string is a copy that outlives the
    // reader.
    return stat_of(archive_->zip, index).name;
}

std::uint64_t ZipReader::data_size(std::size_t index) const {
    return stat_of(archive_->zip, index).size;
}

std::string ZipReader::data(std::size_t index) const {
    const zip_stat_t st = stat_of(archive_->zip, index);
    const std::string name = st.name;
    zip_file_t* file = zip_fopen_index(archive_->zip, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        fail("cannot open " + name, archive_->zip);
    }
    std::string data(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = zip_fread(file, data.data(), data.size());
    // One more read past the end makes libzip check the member's checksum.
    char probe;
    // 0 means that the data ended where the directory says and the checksum matched. A short or
    // failed first read counts as -1 without a second one.
    const zip_int64_t extra =
        got == static_cast<zip_int64_t>(data.size()) ? zip_fread(file, &probe, 1) : -1;
    // Copied before zip_fclose, which frees the file that the text belongs to.
    const std::string reason = got < 0 || extra != 0 ? zip_file_strerror(file) : "";
    zip_fclose(file);
    if (got != static_cast<zip_int64_t>(data.size()) || extra != 0) {
        throw ZipError("damaged member " + name + ": " + reason);
    }
    return data;
}

std::string write_zip(const std::vector<ZipMember>& members) {
    std::string out;
    ZipWriter writer([&out](std::string_view bytes) { out.append(bytes); });
    for (const auto& m : members) {
        writer.add(m.name, m.data);
    }
    writer.finish();
    return out;
}

std::vector<ZipMember> read_zip(const std::string& bytes) {
    const ZipReader reader(bytes);
    std::vector<ZipMember> out;
    out.reserve(reader.size());
    for (std::size_t i = 0; i < reader.size(); ++i) {
        out.push_back({reader.name(i), reader.data(i)});
    }
    return out;
}

} // namespace tolvane
