#include "platform/console.h"

#include <cstdio>
#include <fcntl.h>
#include <mutex>

namespace tolvane::platform {

namespace {
std::mutex& stream_mutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
void write_to(std::FILE* stream, std::string_view text) {
    std::lock_guard lock(stream_mutex());
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}
} // namespace

void prepare_console() {}

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        out.emplace_back(argv[i]);
    }
    return out;
}

bool has_stdout() {
    return ::fcntl(1, F_GETFD) != -1;
}

void write_out(std::string_view text) {
    write_to(stdout, text);
}
void write_err(std::string_view text) {
    write_to(stderr, text);
}

} // namespace tolvane::platform
