// Writes that find no room, made to happen without a mount: a limit on the size of this
// process's files fails them as a full disk would. POSIX only.
#include "base/paths.h"
#include "platform/files.h"
#include "support/temp_tree.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Holds the size any file of this process may reach (room running out, without a mount) for
// the object's lifetime.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN); // the write fails instead of the process
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(NoRoom, AnInPlaceWriteThatFindsNoRoomKeepsTheOldContentAndLeavesNoNewFile) {
    testing::TempTree tree;
    const std::string old_content(600, 'o');
    struct Case {
        const char* name;
        bool exists;
        std::size_t size;
        bool fits;
    };
    for (const Case c : {Case{"grows an existing file", true, 5000, false},
                         Case{"creates a file", false, 5000, false},
                         Case{"shrinks an existing file", true, 100, true},
                         Case{"creates a file that fits", false, 900, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = tree.path(c.exists ? "old.crate" : "new.crate");
        fs::remove(file);
        if (c.exists) {
            tree.write("old.crate", old_content);
        }
        const std::string content(c.size, 'n');
        std::optional<std::system_error> failure;
        {
            FileSizeLimit limit(1000);
            try {
                platform::write_file_in_place(file, content);
            } catch (const std::system_error& e) {
                failure = e;
            }
        }
        if (c.fits) {
            EXPECT_FALSE(failure) << failure->what();
            EXPECT_EQ(platform::read_file(file), content);
            continue;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->what(),
                  "cannot write " + paths::from_fs(file) + ": " + std::strerror(EFBIG));
        if (c.exists) {
            EXPECT_EQ(platform::read_file(file), old_content);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
    }
}

} // namespace
} // namespace tolvane
