/*
 * Gives drive letters to the media mounted under the user's media folders and tells which device
 * is behind each. The map from letter to mount point is the shared state, guarded by one mutex.
 * Listing the drives or asking for a type first brings the map up to date with refresh();
 * root_path and identity read it as the last refresh left it, so a new mount has no root until one
 * of the other two has run.
 */
#include "platform/drives.h"
#include "platform/env.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

namespace tolvane::platform {

namespace {

// The name under /dev/disk/<by> of the block device that holds `path`'s file system: its UUID
// or label as udev lists them.
std::string device_name(const std::string& path, const char* by) {
    // A file's st_dev is the number of the device that holds it, and a block device's own number
    // is its st_rdev; the entry where the two agree is the one sought. stat follows the links udev
    // puts in these folders.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "";
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(std::string("/dev/disk/") + by, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat dev {};
        if (::stat(it->path().c_str(), &dev) == 0 && S_ISBLK(dev.st_mode) &&
            dev.st_rdev == st.st_dev) {
            return it->path().filename().string();
        }
    }
    return "";
}

constexpr int kRemovable = 2;
constexpr int kFixed = 3;

class MountedMedia final : public DriveSource {
public:
    std::vector<std::string> logical_drives() override {
        std::lock_guard lock(mutex_);
        refresh();
        // "C" is not in the map; the map's order puts "D" to "Z" after it, so the result is
        // alphabetical.
        std::vector<std::string> out{"C"};
        for (const auto& [letter, root] : letters_) {
            out.push_back(letter);
        }
        return out;
    }
    int drive_type(const std::string& letter) override {
        if (letter == "C") {
            return kFixed;
        }
        std::lock_guard lock(mutex_);
        refresh();
        return letters_.count(letter) ? kRemovable : 0;
    }
    // Takes the lock itself, and std::mutex is not recursive, so it must not be called with the
    // lock held; identity therefore calls it unlocked.
    std::string root_path(const std::string& letter) override {
        if (letter == "C") {
            return "/";
        }
        std::lock_guard lock(mutex_);
        auto it = letters_.find(letter);
        return it == letters_.end() ? std::string() : it->second;
    }
    std::string identity(const std::string& letter) override {
        const std::string root = root_path(letter);
        if (root.empty()) {
            return "";
        }
        const std::string uuid = device_name(root, "by-uuid");
        if (uuid.empty()) {
            return "";
        }
        const std::string label = device_name(root, "by-label");
        // Gives, for example, uuid 12AB-34CD "STICK", or the first two words alone when there is
        // no label.
        return "uuid " + uuid + (label.empty() ? "" : " \"" + label + "\"");
    }

private:
    // Mount points keep their letter while mounted; new ones take the first free letter.
    void refresh() {
        // The caller must hold mutex_. A media folder that does not exist sets `ec` and adds
        // nothing.
        std::vector<std::string> mounted;
        const std::string user = get_env("USER").value_or("");
        for (const std::string& base : {"/media/" + user, "/run/media/" + user}) {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end;
                 it.increment(ec)) {
                if (it->is_directory(ec)) {
                    mounted.push_back(it->path().string());
                }
            }
        }
        // Unmounted roots go first, so their letters are free for new ones in the same pass: with
        // "D" gone and "E" still mounted, the next new medium becomes "D".
        for (auto it = letters_.begin(); it != letters_.end();) {
            it = std::find(mounted.begin(), mounted.end(), it->second) == mounted.end()
                     ? letters_.erase(it)
                     : std::next(it);
        }
        for (const auto& root : mounted) {
            bool known = false;
            for (const auto& [letter, r] : letters_) {
                known |= r == root;
            }
            // `known` also ends the search once a letter is given. There are 23 letters from "D"
            // to "Z"; a mount beyond that gets none and is not listed.
            for (char c = 'D'; !known && c <= 'Z'; ++c) {
                if (!letters_.count(std::string(1, c))) {
                    letters_[std::string(1, c)] = root;
                    known = true;
                }
            }
        }
    }

    std::mutex mutex_;
    std::map<std::string, std::string> letters_;
};

} // namespace

DriveSource& system_drives() {
    // Never deleted, so code that runs while the program's statics are destroyed can still use it.
    static MountedMedia* drives = new MountedMedia();
    return *drives;
}

} // namespace tolvane::platform
