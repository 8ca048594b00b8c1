#pragma once
// Collects the records logged while it lives, as "LEVEL logger: message" lines.
#include "appdata/logging.h"

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::testing {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

} // namespace tolvane::testing
