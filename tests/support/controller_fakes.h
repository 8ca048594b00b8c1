#pragma once
// Stand-ins for what the controller reaches outside the engine: the tray, the process list, the
// user's answers. Each is safe to call from the controller's many threads.
#include "app/tray.h"
#include "engine/sync/decider.h"
#include "platform/notifier.h"
#include "platform/processes.h"
#include "support/app_env.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::testing {

// Notifications land here; it outlives the controller whose tray writes into it.
class Notifications {
public:
    void add(const std::string& message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The states the tray was given to show, in order.
    void add_state(const TrayState& state) {
        std::lock_guard lock(mutex_);
        states_.push_back(state);
    }
    std::vector<TrayState> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }
    int started = 0;
    int stopped = 0;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    std::vector<TrayState> states_;
};

class FakeTray final : public Tray {
public:
    explicit FakeTray(Notifications& into) : into_(into) {}
    bool start() override {
        ++into_.started;
        return true;
    }
    void notify(const std::string& message) override { into_.add(message); }
    void stop() override { ++into_.stopped; }
    void show_state(const TrayState& state) override { into_.add_state(state); }

private:
    Notifications& into_;
};

// A process list with the fixtures' Serato (kSeratoStandIn) in it or not, switched by the test.
class FakeProcesses final : public platform::ProcessLister {
public:
    std::atomic<bool> serato{false};
    std::atomic<int> checks_with_serato{0};
    std::atomic<int> checks_without_serato{0};
    std::optional<std::string> list() override {
        if (serato) {
            ++checks_with_serato;
            return std::string("\"explorer.exe\",\"4120\",\"Console\",\"1\",\"98,112 K\"\r\n\"") +
                   kSeratoStandIn + ".exe\",\"7312\",\"Console\",\"1\",\"412,004 K\"\r\n";
        }
        ++checks_without_serato;
        return "\"explorer.exe\",\"4120\",\"Console\",\"1\",\"98,112 K\"\r\n";
    }
};

// Answers as the test says, counting the questions. A delete question can be held until the
// test lets it go, to keep a sync busy in the middle of its apply; a Serato question likewise,
// to keep it open.
class ScriptedDecider final : public BaseDecider {
public:
    std::string serato_running() override {
        std::unique_lock lock(mutex_);
        ++serato_questions_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_serato_; });
        return serato_answer_;
    }
    bool confirm_delete(const std::string&) override {
        std::unique_lock lock(mutex_);
        ++delete_questions_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_deletes_; });
        return delete_answer_;
    }
    bool confirm_clean(int) override { return true; }
    bool replace_own_crate(const std::string&, const std::string&) override {
        std::lock_guard lock(mutex_);
        return replace_own_;
    }

    void answer_serato(const std::string& answer) {
        std::lock_guard lock(mutex_);
        serato_answer_ = answer;
    }
    void answer_delete(bool keep_it) {
        std::lock_guard lock(mutex_);
        delete_answer_ = !keep_it;
    }
    void answer_own_crate(bool replace) {
        std::lock_guard lock(mutex_);
        replace_own_ = replace;
    }
    void hold_deletes(bool hold) {
        std::lock_guard lock(mutex_);
        hold_deletes_ = hold;
        changed_.notify_all();
    }
    void hold_serato(bool hold) {
        std::lock_guard lock(mutex_);
        hold_serato_ = hold;
        changed_.notify_all();
    }
    // Waits until `count` delete questions have been asked.
    bool wait_for_delete_question(std::chrono::milliseconds limit, int count = 1) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return delete_questions_ >= count; });
    }
    // Waits until `count` Serato questions have been asked.
    bool wait_for_serato_questions(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return serato_questions_ >= count; });
    }
    int serato_questions() const {
        std::lock_guard lock(mutex_);
        return serato_questions_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string serato_answer_ = "wait";
    bool delete_answer_ = true;
    bool replace_own_ = false;
    bool hold_deletes_ = false;
    bool hold_serato_ = false;
    int serato_questions_ = 0;
    int delete_questions_ = 0;
};

// Observers that watch nothing and start no thread, counting the ones that are running: started
// and not yet stopped. The controller starts and stops them as it does the system's.
class CountedObservers {
public:
    std::unique_ptr<platform::ChangeObserver> operator()(const std::string&,
                                                         platform::ChangeCallback) {
        return std::make_unique<Counted>(running_);
    }
    int running() const { return running_; }

private:
    class Counted final : public platform::ChangeObserver {
    public:
        explicit Counted(std::atomic<int>& running) : running_(running) { ++running_; }
        ~Counted() override {
            if (!stopped_) {
                --running_;
            }
        }
        void stop() override {
            if (!stopped_.exchange(true)) {
                --running_;
            }
            finished();
        }

    private:
        std::atomic<int>& running_;
        std::atomic<bool> stopped_{false};
    };

    std::atomic<int> running_{0};
};

} // namespace tolvane::testing
