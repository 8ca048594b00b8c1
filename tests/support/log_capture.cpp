/*
 * Keeps log records in memory through an spdlog sink that is attached for the life of the
 * LogCapture. Logging is reset both before the sink is attached and when the object goes.
 */
#include "support/log_capture.h"

#include <spdlog/details/log_msg.h>

namespace tolvane::testing {

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> copy() {
        // base_sink holds this same mutex while it calls sink_it_, so the copy cannot meet a
        // half-made push_back; sink_it_ must not lock it again.
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(std::string(logging::level_name(msg.level)) + " " +
                         std::string(msg.logger_name.data(), msg.logger_name.size()) + ": " +
                         std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    logging::reset_for_tests();
    logging::attach_outlet(sink_);
}

LogCapture::~LogCapture() {
    logging::reset_for_tests();
}

std::vector<std::string> LogCapture::lines() const {
    return sink_->copy();
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& line : lines()) {
        // The whole line has to match: the message without its level and logger is not found.
        if (line == text) {
            return true;
        }
    }
    return false;
}

} // namespace tolvane::testing
