/*
 * An in-memory table of drives behind platform::DriveSource, so code that asks about drives sees
 * what the test last set. Tests change the table with attach and detach, and the queries read it
 * under the same mutex, so the two may run on different threads. Each query locks on its own, so a
 * letter that was listed can be gone by the next question.
 */
#pragma once
// Drives that tests attach and detach: a letter, a folder standing for its root, a type, and an
// identity ("" for one the system cannot tell).
#include "platform/drives.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::testing {

class FakeDrives : public platform::DriveSource {
public:
    void attach(const std::string& letter, int type, const std::string& root,
                const std::string& identity = "") {
        std::lock_guard lock(mutex_);
        // Attaching a letter already in the table replaces its type, root and identity together,
        // so swapping the disk under a letter needs no detach.
        drives_[letter] = {type, root, identity};
    }
    void detach(const std::string& letter) {
        std::lock_guard lock(mutex_);
        drives_.erase(letter);
    }
    std::vector<std::string> logical_drives() override {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [letter, d] : drives_) {
            out.push_back(letter);
        }
        return out;
    }
    int drive_type(const std::string& letter) override {
        std::lock_guard lock(mutex_);
        auto it = drives_.find(letter);
        // A letter that is not attached gives type 0 rather than an error.
        return it == drives_.end() ? 0 : it->second.type;
    }
    std::string root_path(const std::string& letter) override {
        std::lock_guard lock(mutex_);
        auto it = drives_.find(letter);
        return it == drives_.end() ? std::string() : it->second.root;
    }
    std::string identity(const std::string& letter) override {
        std::lock_guard lock(mutex_);
        auto it = drives_.find(letter);
        return it == drives_.end() ? std::string() : it->second.identity;
    }

private:
    struct Drive {
        int type;
        std::string root;
        std::string identity;
    };
    std::mutex mutex_;
    std::map<std::string, Drive> drives_;
};

} // namespace tolvane::testing
