/*
 * Reads and sets environment variables, and finds the home folder and the running executable, with
 * an empty string where the system gives no answer.
 */
#include "platform/env.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace tolvane::platform {

std::optional<std::string> get_env(const std::string& name) {
    const char* v = ::getenv(name.c_str());
    if (v == nullptr) {
        return std::nullopt;
    }
    return std::string(v);
}

void set_env(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

bool has_graphical_session() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        // A variable set to nothing counts as absent.
        if (auto v = get_env(name); v && !v->empty()) {
            return true;
        }
    }
    return false;
}

std::string home_dir() {
    if (auto home = get_env("HOME"); home && !home->empty()) {
        return *home;
    }
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    // The call returns 0 even when the user has no entry, so `found` must be tested too. pw_dir
    // points into `buf`; the returned string is a copy made before `buf` goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string self_exe_path() {
    std::error_code ec;
    // Linux keeps a link to the running program here.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

} // namespace tolvane::platform
