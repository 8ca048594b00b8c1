/*
 * Traces a crate name back to the music folder behind it, for the messages and questions shown
 * about that crate. Both lookups split the name into levels, append them to each configured root
 * and test the result on disk. Under a root that is itself a crate, the first level is the root's
 * own name and is left out of the path.
 */
#include "engine/sync/own_crates.h"

#include "base/paths.h"

#include <filesystem>
#include <system_error>

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// A path that cannot be checked counts as no folder; nothing is thrown.
bool is_folder(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(paths::to_fs(path), ec);
}

// `from` is the first level to append: House%%Deep from 0 under /Music gives /Music/House/Deep,
// while Sets%%Live from 1 under /Sets gives /Sets/Live.
std::string joined(std::string folder, const std::vector<std::string>& parts, std::size_t from) {
    for (std::size_t i = from; i < parts.size(); ++i) {
        folder = paths::native.join(folder, parts[i]);
    }
    return folder;
}

} // namespace

std::string crate_folder(const Settings& cfg, const std::string& crate) {
    const std::vector<std::string> parts = split_crate_name(crate);
    const std::vector<Root> all = roots(cfg);
    // As the plan decides a name given twice: a Sets crate over an audio crate, a later root over
    // an earlier one.
    for (const bool sets : {true, false}) {
        for (auto root = all.rbegin(); root != all.rend(); ++root) {
            if (root->as_crate != sets || root->path.empty()) {
                continue;
            }
            std::string top = root->path;
            // A trailing separator leaves the last component empty, and a root written /Sets/
            // would then never match the level Sets. A path of one character is left whole.
            while (top.size() > 1 && paths::native.last_component(top).empty()) {
                top.pop_back();
            }
            if (sets && parts.front() != paths::native.last_component(top)) {
                continue;
            }
            const std::string folder = joined(top, parts, sets ? 1 : 0);
            if (is_folder(folder)) {
                return folder;
            }
        }
    }
    return "";
}

std::string stale_crate_reason(const Settings& cfg, const std::string& crate_file) {
    std::string crate = crate_file;
    // Six is the length of ".crate", so House.crate becomes House; a name that is nothing but the
    // ending stays as it is.
    if (crate.size() > 6 && crate.compare(crate.size() - 6, 6, ".crate") == 0) {
        crate.resize(crate.size() - 6);
    }
    const std::vector<std::string> parts = split_crate_name(crate);
    std::string gone; // where the folder would be, under the first music folder that is there
    for (const Root& root : roots(cfg)) {
        std::string top = root.path;
        while (top.size() > 1 && paths::native.last_component(top).empty()) {
            top.pop_back();
        }
        // A root that is not there is passed over, since the absence of a folder below it says
        // nothing about that folder being renamed.
        if (top.empty() || parts.empty() || !is_folder(top) ||
            (root.as_crate && parts.front() != paths::native.last_component(top))) {
            continue;
        }
        const std::string folder = joined(top, parts, root.as_crate ? 1 : 0);
        if (is_folder(folder)) {
            return "its folder " + folder + " no longer holds music";
        }
        // The first candidate is remembered, but the search goes on: a later root where the folder
        // does exist gives the other reason.
        if (gone.empty()) {
            gone = folder;
        }
    }
    return gone.empty() ? "its folder is gone or was renamed"
                        : "its folder " + gone + " is gone or was renamed";
}

std::string own_crate_kept(const std::string& crate_file, const std::string& folder) {
    std::string message = "Kept your own crate " + crate_file + " (not made by Tolvane)";
    if (!folder.empty()) {
        message += ": the music folder " + folder + " is not synced into it";
    }
    return message;
}

} // namespace tolvane
