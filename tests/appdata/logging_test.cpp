/*
 * Tests the application log by what ends up on disk: the layout of lines, the installing of
 * outlets, the roll-over of files and writing from several threads. The logging state is shared by
 * the whole process, so a fixture resets it around each test and supplies a separate application
 * folder. A test installs the outlets first, logs through named loggers, then reads the files
 * back. Reading straight after a logging call relies on the record having reached the file by
 * then.
 */
#include "appdata/config.h"
#include "appdata/logging.h"
#include "support/app_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

namespace tolvane {
namespace {

using testing::AppFixture;

// The app member is built before SetUp and destroyed after TearDown, so the logging state is reset
// while the temporary folder still exists.
class Logging : public ::testing::Test {
protected:
    void SetUp() override { logging::reset_for_tests(); }
    void TearDown() override { logging::reset_for_tests(); }

    // Reads the file anew at each call. The line break at the end adds no empty entry, so the size
    // is the number of lines written.
    std::vector<std::string> log_lines() const {
        std::istringstream in(app.tree.read(app.app_rel("tolvane.log")));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // The file uses the system's line ending; compare the text alone.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        return lines;
    }

    AppFixture app;
};

TEST_F(Logging, FileLineLayout) {
    logging::ensure_audit_logging();
    logging::get("tolvane.drives").warn("drive {} skipped", "E");
    logging::get("tolvane").info("plain");
    logging::get("tolvane.snapshots").error("broken");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    // The stamp is 24 characters long: 10 for the date, a space, 8 for the time, a comma, 3 digits
    // and a space. That is why the checks below compare from position 24.
    const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} )");
    for (const auto& line : lines) {
        EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    }
    EXPECT_EQ(lines[0].substr(24), "WARNING tolvane.drives: drive E skipped");
    EXPECT_EQ(lines[1].substr(24), "INFO tolvane: plain");
    EXPECT_EQ(lines[2].substr(24), "ERROR tolvane.snapshots: broken");
}

TEST_F(Logging, OneFileOutletHoweverOftenInstalled) {
    logging::ensure_audit_logging();
    logging::ensure_audit_logging();
    logging::setup_logging();
    const auto counts = logging::outlet_counts();
    EXPECT_EQ(counts.audit, 1);
    logging::get("tolvane").info("once");
    // A second outlet on the same file would write the record twice, so the line count checks what
    // the counter reports.
    EXPECT_EQ(log_lines().size(), 1u);
}

TEST_F(Logging, SetupWithoutAuditInstallsAPlainFileOutlet) {
    logging::setup_logging();
    const auto counts = logging::outlet_counts();
    EXPECT_EQ(counts.audit, 0);
    // This is a lower bound only, since setup may install outlets other than the one for the file.
    EXPECT_GE(counts.total, 1);
    logging::get("tolvane").info("written");
    ASSERT_EQ(log_lines().size(), 1u);
    // A later audit install sees an outlet on the file but no marker, and adds its own.
    logging::ensure_audit_logging();
    EXPECT_EQ(logging::outlet_counts().audit, 1);
}

TEST_F(Logging, AppendsAcrossStarts) {
    logging::ensure_audit_logging();
    logging::get("tolvane").info("first start");
    // The reset plays the end of the first run. The install after it must open the existing file
    // for appending, or the first line would be lost.
    logging::reset_for_tests();
    logging::ensure_audit_logging();
    logging::get("tolvane").info("second start");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("first start"), std::string::npos);
    EXPECT_NE(lines[1].find("second start"), std::string::npos);
}

TEST_F(Logging, DebugGoesNowhere) {
    logging::ensure_audit_logging();
    logging::get("tolvane").debug("hidden");
    // The visible record proves that the outlet works, so the missing debug line cannot be put
    // down to a dead log.
    logging::get("tolvane").info("shown");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("shown"), std::string::npos);
}

TEST_F(Logging, ExceptionIsFollowedByItsTraceWithCauses) {
    logging::ensure_audit_logging();
    try {
        try {
            throw std::system_error(std::make_error_code(std::errc::permission_denied), "open x");
        } catch (...) {
            // This has to be called inside the handler, because it stores the exception being
            // handled as the cause of the new one.
            std::throw_with_nested(std::runtime_error("sync failed here"));
        }
    } catch (...) {
        logging::log_exception(logging::get("tolvane"), "sync failed", std::current_exception());
    }
    logging::get("tolvane").info("after");
    const auto lines = log_lines();
    // The four lines are the message, the outer exception, its cause and the later record. The two
    // trace lines carry no stamp, so they are not cut at position 24.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(24), "ERROR tolvane: sync failed");
    // The name is only searched for, because throw_with_nested throws an unspecified type derived
    // from runtime_error.
    EXPECT_NE(lines[1].find("runtime_error"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("sync failed here"), std::string::npos);
    // rfind with position 0 tests for a prefix. The system's wording after the last colon differs
    // by platform and is left open.
    EXPECT_EQ(lines[2].rfind("caused by std::system_error: open x: ", 0), 0u) << lines[2];
    EXPECT_NE(lines[3].find("INFO tolvane: after"), std::string::npos);
}

// A record of about 1 MB: the file reaches its limit in a few records.
std::string big_record(int n) {
    return "record " + std::to_string(n) + " " + std::string(1'000'000, 'x');
}

TEST_F(Logging, TheFileRollsOverAtItsLimitKeepingThreeOldFiles) {
    logging::ensure_audit_logging();
    constexpr int kRecords = 26; // more than the limit four times over
    for (int n = 0; n < kRecords; ++n) {
        logging::get("tolvane").info(big_record(n));
    }
    // Newest first: the file itself, then .1, .2, .3; nothing older is kept.
    std::vector<std::string> files = {"tolvane.log", "tolvane.log.1", "tolvane.log.2",
                                      "tolvane.log.3"};
    // Holds the number that the last record of the file at hand must have. It starts at 25, and if
    // that file began with record 20, the next older one would have to end with 19.
    int next = kRecords - 1;
    for (const auto& file : files) {
        ASSERT_TRUE(app.tree.exists(app.app_rel(file))) << file;
        const std::string text = app.tree.read(app.app_rel(file));
        // The allowance is slightly more than one record, so a file may pass the limit by the
        // record that filled it. The current file is held to the limit itself at the end.
        EXPECT_LE(text.size(), logging::LOG_FILE_LIMIT + 1'100'000) << file;
        // Each file holds whole records, and together they run on without a gap.
        std::vector<int> numbers;
        for (std::size_t at = text.find("INFO tolvane: record "); at != std::string::npos;
             at = text.find("INFO tolvane: record ", at + 1)) {
            // The searched text is 21 characters long, so the number starts right after it. Three
            // characters are enough for numbers up to 25, and stoi stops at the space.
            numbers.push_back(std::stoi(text.substr(at + 21, 3)));
        }
        // An empty list has to end the test here, because back and front below need at least one
        // element.
        ASSERT_FALSE(numbers.empty()) << file;
        EXPECT_EQ(numbers.back(), next) << file;
        for (std::size_t i = 1; i < numbers.size(); ++i) {
            EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << file;
        }
        next = numbers.front() - 1;
    }
    EXPECT_FALSE(app.tree.exists(app.app_rel("tolvane.log.4")));
    EXPECT_FALSE(app.tree.exists(app.app_rel("tolvane.log.rolling")));
    EXPECT_LE(app.tree.read(app.app_rel("tolvane.log")).size(), logging::LOG_FILE_LIMIT);
}

TEST_F(Logging, AfterAnotherProcessRollsTheFileOverRecordsGoToTheNewFile) {
    logging::ensure_audit_logging();
    logging::get("tolvane").info("before");
    if (TOLVANE_WINDOWS_BUILD) {
        GTEST_SKIP() << "a log file held open cannot be renamed on Windows";
    }
    // What another process's roll-over leaves: the old file moved aside, a new one begun.
    std::filesystem::rename(app.tree.path(app.app_rel("tolvane.log")),
                            app.tree.path(app.app_rel("tolvane.log.1")));
    app.tree.write(app.app_rel("tolvane.log"), "");
    // An open file stays the same file after a rename, so this record still lands in what is now
    // tolvane.log.1.
    logging::get("tolvane").info("moved aside");
    logging::get("tolvane").info("after");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u) << "one record found the file moved; the next is in the new one";
    EXPECT_NE(lines[0].find("INFO tolvane: after"), std::string::npos);
    EXPECT_NE(app.tree.read(app.app_rel("tolvane.log.1")).find("moved aside"), std::string::npos);
}

TEST_F(Logging, LinesFromManyThreadsNeverInterleave) {
    logging::ensure_audit_logging();
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            auto& log = logging::get("tolvane.watcher");
            for (int i = 0; i < kLines; ++i) {
                log.info("thread {} line {} {}", t, i, std::string(200, 'x'));
            }
        });
    }
    for (auto& th : threads) {
        // All threads must have finished before the file is read, or the count below would vary
        // from run to run.
        th.join();
    }
    const auto lines = log_lines();
    // 8 threads with 300 lines each make 2400. A line lost or split changes this count, and one
    // mixed with another fails the pattern below, which must match the line from end to end.
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(R"(^\S+ \S+ INFO tolvane\.watcher: thread \d line \d+ x{200}$)");
    for (const auto& line : lines) {
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

} // namespace
} // namespace tolvane
