// The single-instance listener's reading of a client's bytes: any bytes (at most what one read
// takes) are exactly a "show" request, exactly an "exit" request, or ignored, never a crash.
#include "app/ipc.h"
#include "fuzz_check.h"

using namespace tolvane;

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = fuzz::as_text(data, size);
    const bool show = is_show_request(bytes);
    const bool exit = is_exit_request(bytes);
    while (!bytes.empty() && blank(bytes.front())) {
        bytes.remove_prefix(1);
    }
    while (!bytes.empty() && blank(bytes.back())) {
        bytes.remove_suffix(1);
    }
    FUZZ_CHECK(show == (bytes == "show"));
    FUZZ_CHECK(exit == (bytes == "exit"));
    return 0;
}
