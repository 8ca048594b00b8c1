#include "platform/diagnostics.h"
#include "platform/notifier.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane::platform {

namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF |
                                IN_ONLYDIR | IN_DONT_FOLLOW;

class InotifyObserver final : public ChangeObserver {
public:
    InotifyObserver(const std::string& root, ChangeCallback cb)
        : root_(root), on_change_(std::move(cb)) {
        fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot watch " + root);
        }
        wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        struct stat st {};
        if (::stat(root.c_str(), &st) == 0) {
            root_id_ = {st.st_dev, st.st_ino};
        }
        if (!add_tree(root)) {
            const int err = errno;
            ::close(fd_);
            ::close(wake_);
            throw std::system_error(err, std::generic_category(), "cannot watch " + root);
        }
        thread_ = std::thread([this] { run(); });
    }

    // Whoever destroys an observer has seen its thread end (or waits for it here).
    ~InotifyObserver() override {
        stop();
        thread_.join();
        ::close(fd_);
        ::close(wake_);
    }

    void stop() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    }

    // A folder moved into the old one's place, or the mount point left bare after an unmount, is
    // another inode: the watch would be on the wrong folder.
    bool lost() override {
        if (lost_) {
            return true;
        }
        struct stat st {};
        return ::stat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
               std::pair(st.st_dev, st.st_ino) != root_id_;
    }

private:
    // Watches `dir` and every folder below it; a folder that vanished meanwhile is passed over.
    // False (with errno) when `dir` itself cannot be watched.
    bool add_tree(const std::string& dir) {
        const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
        if (wd < 0) {
            const int err = errno;
            if (err == ENOSPC && !warned_limit_) {
                warned_limit_ = true;
                report_warning("watcher", "cannot watch " + dir +
                                              ": the system's limit of watched folders "
                                              "(fs.inotify.max_user_watches) is reached; changes "
                                              "there go unseen");
            }
            errno = err;
            return false;
        }
        watches_[wd] = dir;
        if (root_wd_ < 0) {
            root_wd_ = wd;
        }
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) {
            return true;
        }
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") {
                continue;
            }
            if (e->d_type == DT_DIR) {
                add_tree(dir + "/" + name);
            }
        }
        ::closedir(d);
        return true;
    }

    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        while (!lost_) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                break;
            }
            if (fds[1].revents & POLLIN) {
                break;
            }
            if (!(fds[0].revents & POLLIN)) {
                continue;
            }
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got <= 0) {
                continue;
            }
            for (ssize_t at = 0; at < got && !lost_;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
                if (ev->wd == root_wd_ &&
                    (ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED))) {
                    // The root itself went: whatever the watches report from here on happens
                    // somewhere else. Its going is the last change told.
                    lost_ = true;
                    report(root_);
                    break;
                }
                if (ev->mask & IN_IGNORED) {
                    watches_.erase(ev->wd);
                    continue;
                }
                auto it = watches_.find(ev->wd);
                if (it == watches_.end()) {
                    continue;
                }
                const std::string path = ev->len ? it->second + "/" + ev->name : it->second;
                if ((ev->mask & IN_ISDIR) && (ev->mask & (IN_CREATE | IN_MOVED_TO))) {
                    add_tree(path); // new folders are watched from now on
                }
                report(path);
            }
        }
        finished();
    }

    void report(const std::string& path) {
        try {
            on_change_(path);
        } catch (...) {
        }
    }

    const std::string root_;
    std::pair<dev_t, ino_t> root_id_{}; // which folder was at the root's path when watched
    ChangeCallback on_change_;
    int fd_ = -1;
    int wake_ = -1;
    int root_wd_ = -1;
    std::map<int, std::string> watches_; // the observer's thread only, after start
    bool warned_limit_ = false;
    std::atomic<bool> lost_{false};
    std::thread thread_;
};

} // namespace

std::unique_ptr<ChangeObserver> observe_tree(const std::string& root, ChangeCallback on_change) {
    return std::make_unique<InotifyObserver>(root, std::move(on_change));
}

} // namespace tolvane::platform
