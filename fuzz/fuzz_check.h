#pragma once
// What every fuzz target shares: a failed property stops the run loudly, so libFuzzer keeps the
// input that broke it; and a scratch folder of the target's own for anything that touches files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace tolvane::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every `separator`; an empty input is an empty list.
inline std::vector<std::string> split(std::string_view bytes, char separator) {
    std::vector<std::string> out;
    if (bytes.empty()) {
        return out;
    }
    for (;;) {
        const auto cut = bytes.find(separator);
        out.emplace_back(bytes.substr(0, cut));
        if (cut == std::string_view::npos) {
            return out;
        }
        bytes.remove_prefix(cut + 1);
    }
}

// A fresh folder under the system's temporary folder, named for the target; removed when the
// run ends normally (a crash leaves it for a look).
inline std::filesystem::path make_scratch(const char* target) {
    static std::vector<std::filesystem::path> made;
    std::string pattern = (std::filesystem::temp_directory_path() /
                           (std::string("tolvane-fuzz-") + target + "-XXXXXX"))
                              .string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    if (made.empty()) {
        std::atexit([] {
            for (const auto& dir : made) {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        });
    }
    made.emplace_back(pattern);
    return pattern;
}

} // namespace tolvane::fuzz
