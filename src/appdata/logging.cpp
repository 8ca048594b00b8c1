#include "appdata/logging.h"

#include "appdata/config.h"
#include "base/paths.h"
#include "platform/console.h"
#include "platform/diagnostics.h"

#include <cxxabi.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace tolvane::logging {

namespace {

// The trace of the record being logged on this thread; only the file outlet writes it.
thread_local const std::string* current_trace = nullptr;

} // namespace

std::string_view level_name(spdlog::level::level_enum level) {
    switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug:
        return "DEBUG";
    case spdlog::level::info:
        return "INFO";
    case spdlog::level::warn:
        return "WARNING";
    case spdlog::level::err:
        return "ERROR";
    case spdlog::level::critical:
        return "CRITICAL";
    default:
        return "NOTSET";
    }
}

namespace {

class LevelNameFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&,
                spdlog::memory_buf_t& dest) override {
        const auto text = level_name(msg.level);
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<LevelNameFlag>();
    }
};

std::unique_ptr<spdlog::formatter> make_formatter(const std::string& pattern) {
    auto f = std::make_unique<spdlog::pattern_formatter>();
    f->add_flag<LevelNameFlag>('*').set_pattern(pattern);
    return f;
}

const char* kFilePattern = "%Y-%m-%d %H:%M:%S,%e %* %n: %v";
const char* kConsolePattern = "%* %v";

// The log file, flushed after every record. Once it holds LOG_FILE_LIMIT bytes it rolls over:
// tolvane.log becomes tolvane.log.1, the older ones move up a number, and the oldest of
// LOG_FILES_KEPT goes, so a program that runs for months cannot fill the disk. Every process
// (the desktop, a command run beside it) appends to the same file, and any of them may roll it.
class FileOutlet final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileOutlet(const std::filesystem::path& path) : path_(path) {
        open();
        set_formatter_(make_formatter(kFilePattern));
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        out_.write(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (current_trace != nullptr) {
            // Trace lines end like every other line of the file on this system.
            for (char c : *current_trace) {
                if (c == '\n') {
                    out_ << spdlog::details::os::default_eol;
                } else {
                    out_.put(c);
                }
            }
        }
        out_.flush();
        roll_over_when_due();
    }
    void flush_() override { out_.flush(); }

private:
    void open() {
        out_.close();
        out_.clear();
        out_.open(path_, std::ios::binary | std::ios::app);
        if (!out_) {
            throw std::runtime_error("cannot open the log file " + paths::from_fs(path_));
        }
    }
    std::filesystem::path numbered(int n) const {
        std::filesystem::path p = path_;
        p += "." + std::to_string(n);
        return p;
    }

    void roll_over_when_due() {
        namespace fs = std::filesystem;
        std::error_code ec;
        const auto size = fs::file_size(path_, ec);
        const auto written = out_.tellp();
        // Rolled over by another process: the path names a newer, shorter file, or none yet.
        if (ec || (written > 0 && size < static_cast<std::uintmax_t>(written))) {
            open();
            return;
        }
        if (size < LOG_FILE_LIMIT) {
            return;
        }
        out_.close();
        // The full file is moved aside first: where another program holds it open (Windows), it
        // stays as it is and the older files are not touched; the next record tries again.
        fs::path rolling = path_;
        rolling += ".rolling";
        fs::rename(path_, rolling, ec);
        if (!ec) {
            fs::remove(numbered(LOG_FILES_KEPT), ec);
            for (int n = LOG_FILES_KEPT - 1; n >= 1; --n) {
                fs::rename(numbered(n), numbered(n + 1), ec);
            }
            fs::rename(rolling, numbered(1), ec);
        }
        open();
    }

    std::filesystem::path path_;
    std::ofstream out_;
};

class ConsoleOutlet final : public spdlog::sinks::base_sink<std::mutex> {
public:
    ConsoleOutlet() { set_formatter_(make_formatter(kConsolePattern)); }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t buf;
        formatter_->format(msg, buf);
        platform::write_out(std::string_view(buf.data(), buf.size()));
    }
    void flush_() override {}
};

struct Outlet {
    std::shared_ptr<spdlog::sinks::sink> sink;
    bool audit = false;
};

// The root of all loggers: the outlets every named logger writes to.
struct Root {
    std::mutex mutex;
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fan_out =
        std::make_shared<spdlog::sinks::dist_sink_mt>();
    std::vector<Outlet> outlets;
    std::map<std::string, std::shared_ptr<Logger>> loggers;

    void add(std::shared_ptr<spdlog::sinks::sink> sink, bool audit) {
        sink->set_level(spdlog::level::info);
        outlets.push_back({sink, audit});
        fan_out->add_sink(std::move(sink));
    }
    bool has_audit() const {
        for (const auto& o : outlets) {
            if (o.audit) {
                return true;
            }
        }
        return false;
    }
    void add_file_outlet(bool audit) {
        const auto path = paths::to_fs(log_path());
        add(std::make_shared<FileOutlet>(path), audit);
    }
};

Root& root() {
    // Never destroyed: loggers may be used by threads still running while the process ends.
    static Root* r = [] {
        auto* made = new Root();
        // What the platform layer meets on its own threads reaches the log too.
        platform::set_diagnostic_listener([](const std::string& source, const std::string& text) {
            get("tolvane." + source).warn(text);
        });
        return made;
    }();
    return *r;
}

} // namespace

Logger& get(const std::string& name) {
    Root& r = root();
    std::lock_guard lock(r.mutex);
    auto& slot = r.loggers[name];
    if (!slot) {
        slot = std::make_shared<Logger>(name, r.fan_out);
        slot->set_level(spdlog::level::info);
    }
    return *slot;
}

void ensure_audit_logging() {
    Root& r = root();
    std::lock_guard lock(r.mutex);
    if (!r.has_audit()) {
        r.add_file_outlet(true);
    }
}

void setup_logging(std::shared_ptr<spdlog::sinks::sink> bus_outlet) {
    Root& r = root();
    std::lock_guard lock(r.mutex);
    if (r.outlets.empty()) {
        r.add_file_outlet(false);
    }
    if (platform::has_stdout()) {
        r.add(std::make_shared<ConsoleOutlet>(), false);
    }
    if (bus_outlet) {
        r.add(std::move(bus_outlet), false);
    }
}

void attach_outlet(std::shared_ptr<spdlog::sinks::sink> outlet) {
    Root& r = root();
    std::lock_guard lock(r.mutex);
    r.add(std::move(outlet), false);
}

namespace {

std::string type_name(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : type.name();
    std::free(demangled);
    return name;
}

void append_trace(std::string& out, std::exception_ptr failure, bool cause) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        out += (cause ? "caused by " : "") + type_name(typeid(e)) + ": " + e.what() + "\n";
        try {
            std::rethrow_if_nested(e);
        } catch (...) {
            append_trace(out, std::current_exception(), true);
        }
    } catch (...) {
        out += std::string(cause ? "caused by " : "") + "unknown failure\n";
    }
}

} // namespace

std::string format_trace(std::exception_ptr failure) {
    std::string out;
    if (failure) {
        append_trace(out, failure, false);
    }
    return out;
}

void log_exception(Logger& logger, const std::string& message, std::exception_ptr failure) {
    const std::string trace = format_trace(failure);
    current_trace = &trace;
    logger.error(message);
    current_trace = nullptr;
}

OutletCounts outlet_counts() {
    Root& r = root();
    std::lock_guard lock(r.mutex);
    OutletCounts c;
    for (const auto& o : r.outlets) {
        ++c.total;
        c.audit += o.audit ? 1 : 0;
    }
    return c;
}

void reset_for_tests() {
    Root& r = root();
    std::lock_guard lock(r.mutex);
    r.fan_out->set_sinks({});
    r.outlets.clear();
}

} // namespace tolvane::logging
