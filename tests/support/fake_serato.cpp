/*
 * Starts a background sleep under a made-up process name, keeps its pid and kills it when the
 * object goes.
 */
#include "support/fake_serato.h"

#include "base/paths.h"
#include "engine/serato.h"
#include "platform/process.h"
#include "platform/process_id.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane::testing {

bool NamedProcess::supported() {
    return !paths::native.windows();
}

NamedProcess::NamedProcess() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running side by side, the counter separates objects
    // within one.
    name_ = "Tolvane Test Mixer " + std::to_string(platform::current_process_id()) + "-" +
            std::to_string(counter++);
    if (!supported()) {
        return;
    }
    // The name reaches bash as $0, so its spaces need no escaping. With sleep's output sent away,
    // the pipe carries only the pid that echo prints.
    const auto started = platform::run_process(
        "bash", {"-c", "exec -a \"$0\" sleep 60 >/dev/null 2>&1 & echo $!", name_},
        std::chrono::seconds(10));
    pid_ = started.out.substr(0, started.out.find('\n'));
}

NamedProcess::~NamedProcess() {
    if (!pid_.empty()) {
        platform::run_process("kill", {pid_}, std::chrono::seconds(10));
    }
}

bool NamedProcess::visible() const {
    for (int i = 0; i < 100; ++i) {
        if (serato_running({name_})) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace tolvane::testing
