// The crate reader on any bytes, and the writer's output read back: the input is read as a crate
// file, and also as a track list (cut at its first byte) that is written and read again.
#include "base/text.h"
#include "engine/crates.h"
#include "fuzz_check.h"

using namespace tolvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);

    // Every record lies inside the buffer it was parsed from.
    for (const auto& record : parse_records(bytes)) {
        FUZZ_CHECK(record.payload.data() >= bytes.data());
        FUZZ_CHECK(record.payload.data() + record.payload.size() <= bytes.data() + bytes.size());
    }
    try {
        const auto paths = read_crate_paths_from_bytes(bytes);
        for (const auto& p : paths) {
            FUZZ_CHECK(text::is_valid_utf8(p));
        }
    } catch (const TextDecodeError&) {
        // damaged text is reported, never returned
    }

    if (bytes.empty()) {
        return 0;
    }
    const std::vector<std::string> tracks = fuzz::split(bytes.substr(1), bytes[0]);
    const std::string crate = build_crate(tracks);
    const std::vector<std::string> back = read_crate_paths_from_bytes(crate);
    FUZZ_CHECK(back.size() == tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        // Text that is not UTF-8 is stored with replacement characters; valid text is kept as is.
        if (text::is_valid_utf8(tracks[i])) {
            FUZZ_CHECK(back[i] == tracks[i]);
        }
    }
    FUZZ_CHECK(build_crate(back) == crate);
    FUZZ_CHECK(same_crate_content(tracks, back));
    return 0;
}
