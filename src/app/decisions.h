#pragma once
// Questions from worker threads to the user: a worker builds a Decision and blocks in ask; the
// window shows it (through the bus) and answers with resolve. A time-out answers the default.
#include "app/events.h"
#include "app/shared_records.h"
#include "appdata/config.h"
#include "engine/sync/decider.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace tolvane {

// What ask hands back after decoding: a decision for collisions, else the key or a yes/no.
using Answer = std::variant<std::string, bool, CollisionDecision>;
// Raw answer (key, field text or nothing) -> Answer.
using AnswerDecoder = std::function<Answer(const std::string&, const std::optional<std::string>&)>;

class Decision {
public:
    Decision(std::string kind, std::string title, std::string message,
             std::vector<std::pair<std::string, std::string>> options, std::string default_key,
             std::optional<std::pair<std::string, std::string>> entry = std::nullopt,
             nlohmann::ordered_json data = nlohmann::ordered_json::object(),
             AnswerDecoder decoder = nullptr);

    // The question; read by the window, never changed after construction.
    const std::string id; // random version-4 UUID, 32 lower-case hex digits
    const std::string kind;
    const std::string title;
    const std::string message;
    const std::vector<std::pair<std::string, std::string>> options;
    const std::string default_key;
    const std::optional<std::pair<std::string, std::string>> entry; // (caption, initial text)
    const nlohmann::ordered_json data;
    const AnswerDecoder decoder;

private:
    friend class DecisionServer;
    // Guarded by the server's mutex.
    std::optional<std::pair<std::string, std::optional<std::string>>> result_;
    std::condition_variable answered_;
};

class DecisionServer {
public:
    explicit DecisionServer(EventBus& bus, double timeout_seconds = 0);

    // Blocks until answered or timed out; never on the thread that drains the bus.
    Answer ask(const std::shared_ptr<Decision>& decision);
    // The window's answer; unknown ids and second answers are ignored.
    void resolve(const std::string& decision_id, const std::string& key, const std::string& value);
    // Takes back every open question of `kind` whose answer no longer matters: each ask returns
    // its default, and the window closes the dialog as for a time-out.
    void withdraw(const std::string& kind);
    // The program is ending: every open question is taken back as `withdraw` does, and every later
    // one takes its default at once, as without a window.
    void withdraw_all();

    // The title of a question that waits for the user's answer now, if any.
    std::optional<std::string> open_title();

    // The thread that drains the bus (the UI thread): ask from it would wait for itself.
    void set_ui_thread(std::thread::id id);
    // Tray-only operation: no window will ever answer, so questions take their default at once.
    void set_no_window();

    EventBus& bus;
    const double timeout_seconds;

private:
    Answer answer_default(const std::shared_ptr<Decision>& decision, const char* why);
    template <typename Which>
    void withdraw_where(Which which);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Decision>> pending_;
    std::optional<std::thread::id> ui_thread_;
    bool no_window_ = false;
};

// The decider that asks the user through the server. Reads collision_default from the shared
// settings at every question, so a saved change applies to the next one.
class UiDecider : public BaseDecider {
public:
    UiDecider(DecisionServer& server, const SharedRecords& records);

    CollisionDecision resolve_collision(const CollisionRecord& collision) override;
    bool confirm_merge_drop(const std::string& sets_crate, const std::string& target) override;
    void begin_sync() override;
    // Offers "Yes to all" and "No to all", which answer for the rest of the calling thread's sync.
    bool confirm_delete(const std::string& fname) override;
    bool confirm_clean(int crate_count) override;
    std::string serato_running() override;
    std::string allow_drive(const std::string& drive_letter) override;
    bool replace_own_crate(const std::string& crate_file, const std::string& folder) override;
    void withdraw_serato_question() override;

private:
    Answer ask(std::shared_ptr<Decision> d);
    bool keep_larger() const;

    DecisionServer& server_;
    const SharedRecords& records_;
    // The DJ's own crates the DJ chose to keep: not asked about again while the program runs.
    std::mutex own_kept_mutex_;
    std::set<std::string> own_kept_;
    // The answer for every later stale crate of the sync running on a thread.
    std::mutex delete_all_mutex_;
    std::map<std::thread::id, bool> delete_all_;
};

// For previews: asks nobody, notes what it would do, answers the defaults.
class PreviewDecider : public BaseDecider {
public:
    explicit PreviewDecider(Warnings& warnings) : warnings_(warnings) {}
    CollisionDecision resolve_collision(const CollisionRecord& collision) override;
    bool confirm_merge_drop(const std::string& sets_crate, const std::string& target) override;

private:
    Warnings& warnings_;
};

// The proposed new name: trailing digits removed, then "_1".
std::string entry_initial(const std::string& name);
CollisionDecision decode_collision(const std::string& key, const std::optional<std::string>& value);

} // namespace tolvane
