/*
 * Keeps the login autostart setting as one desktop entry file and caches nothing: reading looks at
 * the disk again and pulls the command out of the file's text, the enabled test builds on that
 * reading, and setting removes the file or writes a complete new one.
 */
#include "platform/autostart.h"
#include "platform/env.h"
#include "platform/files.h"

#include <filesystem>
#include <system_error>

namespace tolvane::platform {

namespace fs = std::filesystem;

namespace {

fs::path entry_path() {
    auto config = get_env("XDG_CONFIG_HOME");
    const fs::path base =
        config && !config->empty() ? fs::path(*config) : fs::path(home_dir()) / ".config";
    return base / "autostart" / "tolvane-pro.desktop";
}

// The Exec line's quoting: inside double quotes, these characters take a backslash.
std::string exec_quoted(const std::string& path) {
    std::string out = "\"";
    for (char c : path) {
        // For example, /opt/a$b comes out as "/opt/a\$b", with the quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

} // namespace

std::optional<std::string> autostart_command() {
    const fs::path path = entry_path();
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        return std::nullopt;
    }
    const std::string text = read_file(path);
    const auto at = text.find("\nExec=");
    if (at == std::string::npos) {
        // A file without an Exec line still counts as enabled, since an empty string is a value.
        return std::string();
    }
    const auto end = text.find('\n', at + 1);
    // The key with its leading newline is 6 characters: with the match at 15 and the next newline
    // at 25, the value is the 4 characters from 21.
    return text.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

bool autostart_enabled() {
    return autostart_command().has_value();
}

void set_autostart(bool enabled, const std::string& exe_path) {
    const fs::path path = entry_path();
    if (!enabled) {
        std::error_code ec;
        fs::remove(path, ec);
        if (ec) {
            throw std::system_error(ec, "cannot remove " + path.string());
        }
        return;
    }
    // The temporary file is made in this folder, so the folder must exist first.
    fs::create_directories(path.parent_path());
    write_file_replacing(path, "[Desktop Entry]\nType=Application\nName=Tolvane Pro\nExec=" +
                                   exec_quoted(exe_path) + "\nX-GNOME-Autostart-enabled=true\n");
}

} // namespace tolvane::platform
