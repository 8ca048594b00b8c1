#include "base/zip_archive.h"

#include <zip.h>

#include <memory>

namespace tolvane {

namespace {

[[noreturn]] void fail(const std::string& what, zip_error_t* error) {
    const std::string message = what + ": " + zip_error_strerror(error);
    zip_error_fini(error);
    throw ZipError(message);
}

[[noreturn]] void fail(const std::string& what, zip_t* archive) {
    throw ZipError(what + ": " + zip_strerror(archive));
}

// An archive with no members: libzip writes nothing at all for one, but a standard empty zip is
// its 22-byte end-of-directory record.
const std::string kEmptyZip("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22);

} // namespace

std::string write_zip(const std::vector<ZipMember>& members) {
    if (members.empty()) {
        return kEmptyZip;
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (buffer == nullptr) {
        fail("cannot make an archive", &error);
    }
    zip_source_keep(buffer); // it must outlive the archive, which writes into it
    std::unique_ptr<zip_source_t, decltype(&zip_source_free)> keep(buffer, zip_source_free);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        fail("cannot make an archive", &error);
    }
    for (const auto& m : members) {
        zip_source_t* data = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
        const zip_int64_t index =
            data ? zip_file_add(archive, m.name.c_str(), data, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
                 : -1;
        if (index < 0) {
            if (data) {
                zip_source_free(data);
            }
            const std::string message = "cannot add " + m.name + ": " + zip_strerror(archive);
            zip_discard(archive);
            throw ZipError(message);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     0) != 0) {
            const std::string message = "cannot compress " + m.name + ": " + zip_strerror(archive);
            zip_discard(archive);
            throw ZipError(message);
        }
    }
    if (zip_close(archive) != 0) {
        const std::string message =
            std::string("cannot write the archive: ") + zip_strerror(archive);
        zip_discard(archive);
        throw ZipError(message);
    }
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) != 0 || zip_source_open(buffer) != 0) {
        throw ZipError("cannot read back the archive");
    }
    std::string out(static_cast<std::size_t>(st.size), '\0');
    const zip_int64_t got = zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    if (got != static_cast<zip_int64_t>(out.size())) {
        throw ZipError("cannot read back the archive");
    }
    return out;
}

std::vector<ZipMember> read_zip(const std::string& bytes) {
    if (bytes == kEmptyZip) {
        return {};
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (source == nullptr) {
        fail("cannot read the archive", &error);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        fail("not a sound zip archive", &error);
    }
    std::unique_ptr<zip_t, decltype(&zip_discard)> guard(archive, zip_discard);
    std::vector<ZipMember> out;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
            !(st.valid & ZIP_STAT_SIZE)) {
            fail("damaged member", archive);
        }
        ZipMember member{st.name, std::string()};
        zip_file_t* file = zip_fopen_index(archive, index, 0);
        if (file == nullptr) {
            fail("cannot open " + member.name, archive);
        }
        member.data.resize(static_cast<std::size_t>(st.size));
        const zip_int64_t got = zip_fread(file, member.data.data(), member.data.size());
        // One more read past the end makes libzip check the member's checksum.
        char probe;
        const zip_int64_t extra =
            got == static_cast<zip_int64_t>(member.data.size()) ? zip_fread(file, &probe, 1) : -1;
        const std::string reason = got < 0 || extra != 0 ? zip_file_strerror(file) : "";
        zip_fclose(file);
        if (got != static_cast<zip_int64_t>(member.data.size()) || extra != 0) {
            throw ZipError("damaged member " + member.name + ": " + reason);
        }
        out.push_back(std::move(member));
    }
    return out;
}

} // namespace tolvane
