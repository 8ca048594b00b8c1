/*
 * Carries questions from the sync code to the user and brings typed answers back. A UiDecider
 * method builds a Decision and hands it to DecisionServer::ask, which files it in pending_, posts
 * it on the bus and sleeps on the question's own condition variable until an answer, a withdrawal
 * or the time limit fills result_. The asking thread then removes the question and runs its
 * decoder, so the std::get at a call site has to match the type that decoder returns.
 * PreviewDecider skips all of this and records warnings.
 */
#include "app/decisions.h"

#include "appdata/logging.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timer.h"
#include "engine/sync/own_crates.h"

#include <fmt/format.h>

#include <cassert>
#include <chrono>
#include <random>

namespace tolvane {

namespace {

// The generator is shared by all threads that build a Decision, so its state is touched only under
// the mutex. Formatting works on the local bytes after the lock is released.
std::string new_uuid_hex() {
    static std::mutex mutex;
    static std::mt19937_64 rng{std::random_device{}()};
    unsigned char bytes[16];
    {
        std::lock_guard lock(mutex);
        for (int i = 0; i < 16; i += 8) {
            // One 64-bit draw fills eight bytes, lowest byte first, so two draws cover all
            // sixteen.
            const std::uint64_t r = rng();
            for (int k = 0; k < 8; ++k) {
                bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
            }
        }
    }
    // The mask keeps the four low random bits and the OR sets the high four to 0100, so 0xAB
    // becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40); // version 4
    // Only the top two bits are fixed here, as 10, so 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    std::string out;
    for (unsigned char b : bytes) {
        // Padding to two digits keeps the length constant: a byte of 5 gives "05", not "5".
        out += fmt::format("{:02x}", b);
    }
    return out;
}

// Without a decoder the Answer holds the key itself as a string, which is what callers using
// std::get<std::string> rely on. A default arrives here with no value, so a decoder must cope with
// nullopt.
Answer decoded(const Decision& d, const std::string& key, const std::optional<std::string>& value) {
    return d.decoder ? d.decoder(key, value) : Answer{key};
}

// Every key other than the accepting one means no. The dialog's default key therefore decides what
// an unanswered question returns: "drop" yields true for a merge, "cancel" yields false for a
// clean rebuild.
AnswerDecoder yes_when(std::string accepting) {
    return [accepting](const std::string& key, const std::optional<std::string>&) -> Answer {
        return key == accepting;
    };
}

// The same facts as the message text, in structured form. A loser without a folder path keeps its
// "folder_path" field, set to JSON null.
nlohmann::ordered_json collision_data(const CollisionRecord& c) {
    nlohmann::ordered_json losers = nlohmann::ordered_json::array();
    for (const auto& l : c.losers) {
        losers.push_back({{"name", l.name},
                          {"tracks", l.tracks},
                          {"folder_path", l.folder_path ? nlohmann::ordered_json(*l.folder_path)
                                                        : nlohmann::ordered_json()}});
    }
    return {{"winner", c.winner}, {"winner_tracks", c.winner_tracks}, {"losers", losers}};
}

} // namespace

// The id is drawn here and serves as the key in pending_, so two questions with the same text stay
// apart. A Decision is good for one ask: result_ is not cleared, and a second ask would return the
// old answer at once.
Decision::Decision(std::string kind_, std::string title_, std::string message_,
                   std::vector<std::pair<std::string, std::string>> options_,
                   std::string default_key_,
                   std::optional<std::pair<std::string, std::string>> entry_,
                   nlohmann::ordered_json data_, AnswerDecoder decoder_)
    : id(new_uuid_hex()), kind(std::move(kind_)), title(std::move(title_)),
      message(std::move(message_)), options(std::move(options_)),
      default_key(std::move(default_key_)), entry(std::move(entry_)), data(std::move(data_)),
      decoder(std::move(decoder_)) {}

// The bus is held by reference and has to outlive the server. A time limit of 0 means waiting
// without a deadline.
DecisionServer::DecisionServer(EventBus& bus_, double timeout_seconds_)
    : bus(bus_), timeout_seconds(timeout_seconds_) {}

// Until this is called, ui_thread_ is empty and ask cannot recognise a call from the UI thread.
void DecisionServer::set_ui_thread(std::thread::id id) {
    std::lock_guard lock(mutex_);
    ui_thread_ = id;
}

// No method turns this off again. It affects later calls of ask only; questions already waiting go
// on waiting.
void DecisionServer::set_no_window() {
    std::lock_guard lock(mutex_);
    no_window_ = true;
}

// Used for questions that were not filed in pending_, so there is no result_ to set and no event
// to post. Callers release mutex_ first, which keeps logging and the decoder outside the lock.
Answer DecisionServer::answer_default(const std::shared_ptr<Decision>& d, const char* why) {
    logging::get("tolvane").error("question \"{}\" answered with its default \"{}\": {}", d->title,
                                  d->default_key, why);
    return decoded(*d, d->default_key, std::nullopt);
}

Answer DecisionServer::ask(const std::shared_ptr<Decision>& d) {
    {
        std::unique_lock lock(mutex_);
        if (no_window_) {
            lock.unlock();
            return answer_default(d, "no window could ask the user");
        }
        if (ui_thread_ && *ui_thread_ == std::this_thread::get_id()) {
            lock.unlock();
            // Waiting here would wait for the very thread that has to show the question.
            assert(!"DecisionServer::ask called on the UI thread");
            // Reached when NDEBUG removes the assert; the caller then gets the default instead of
            // a deadlock.
            return answer_default(d, "asked on the UI thread, which cannot wait for itself");
        }
        // Filed before the event is posted, because the window may answer at once and resolve
        // looks the question up here.
        pending_[d->id] = d;
    }
    // Says in the log why the work that asked stands still meanwhile.
    logging::get("tolvane").info("question \"{}\" waits for an answer in the window", d->title);
    bus.post(DecisionRequested{d});

    std::unique_lock lock(mutex_);
    // An answer can arrive between the post and this lock. The predicate is checked before
    // sleeping, so that early answer is seen and not waited for again.
    const auto answered = [&] { return d->result_.has_value(); };
    const std::chrono::duration<double> limit(timeout_seconds);
    // A limit that is_timed_wait rejects is treated like 0 and waits with no deadline. A negative
    // limit that passes it skips both waits, so the default is taken unless an answer is already
    // there.
    if (timeout_seconds == 0 || !is_timed_wait(limit)) {
        d->answered_.wait(lock, answered);
    } else if (timeout_seconds > 0) {
        d->answered_.wait_for(lock, limit, answered);
    }
    // Still empty means the time ran out. Setting the default and erasing the entry happen under
    // one lock, so a late resolve finds nothing to change. The event is posted with mutex_ held,
    // so handling it must not call back into this server from inside post.
    if (!d->result_) {
        d->result_ = std::make_pair(d->default_key, std::optional<std::string>());
        bus.post(DecisionTimedOut{d->id});
    }
    pending_.erase(d->id);
    // Copied out, so the decoder runs without the mutex.
    const auto [key, value] = *d->result_;
    lock.unlock();
    return decoded(*d, key, value);
}

void DecisionServer::resolve(const std::string& decision_id, const std::string& key,
                             const std::string& value) {
    std::lock_guard lock(mutex_);
    auto it = pending_.find(decision_id);
    // The entry stays in pending_ until the asking thread wakes and erases it. The check on
    // result_ covers that gap, so a second click or an answer after a withdrawal does not replace
    // the first result.
    if (it == pending_.end() || it->second->result_) {
        return;
    }
    // The text is stored even when empty; decode_collision later treats an empty text as none.
    it->second->result_ = std::make_pair(key, std::optional<std::string>(value));
    it->second->answered_.notify_all();
}

void DecisionServer::withdraw(const std::string& kind) {
    withdraw_where([&kind](const Decision& d) { return d.kind == kind; });
}

void DecisionServer::withdraw_all() {
    withdraw_where([](const Decision&) { return true; });
    set_no_window();
}

// Entries are only marked here and erased by their own ask, so the loop never changes the map it
// walks. Questions that already have a result keep it, and no time-out event goes out for them.
template <typename Which>
void DecisionServer::withdraw_where(Which which) {
    std::lock_guard lock(mutex_);
    for (const auto& [id, d] : pending_) {
        if (which(*d) && !d->result_) {
            d->result_ = std::make_pair(d->default_key, std::optional<std::string>());
            d->answered_.notify_all();
            bus.post(DecisionTimedOut{id});
        }
    }
}

// Skips questions that are answered but whose asking thread has not woken yet. With several open,
// the one with the smallest id is named, and as ids are random that order says nothing about age.
std::optional<std::string> DecisionServer::open_title() {
    std::lock_guard lock(mutex_);
    for (const auto& [id, d] : pending_) {
        if (!d->result_) {
            return d->title;
        }
    }
    return std::nullopt;
}

UiDecider::UiDecider(DecisionServer& server, const SharedRecords& records)
    : server_(server), records_(records) {}

// Read anew at each call, so the setting can change between two questions of the same sync.
bool UiDecider::keep_larger() const {
    return collision_default(records_.settings()) == "keep_larger";
}

Answer UiDecider::ask(std::shared_ptr<Decision> d) {
    return server_.ask(d);
}

// With keep_larger set, the winner is kept without a question. Otherwise each option key carries
// the crate name behind a prefix, as in "skip_House", and decode_collision takes the two apart
// again; a prefix changed here must change there too.
CollisionDecision UiDecider::resolve_collision(const CollisionRecord& c) {
    if (keep_larger()) {
        return {std::string("keep"), c.winner};
    }
    std::vector<std::pair<std::string, std::string>> options = {
        {"keep", fmt::format("Keep {} ({} tracks)", c.winner, c.winner_tracks)}};
    for (const auto& l : c.losers) {
        options.emplace_back("skip_" + l.name,
                             fmt::format("Skip {} ({} tracks)", l.name, l.tracks));
    }
    std::optional<std::pair<std::string, std::string>> entry;
    // Renaming is offered for a single loser only, since a question has just one entry field and
    // its initial text comes from that loser's name. With two or more losers the choices are keep
    // or skip.
    if (c.losers.size() == 1) {
        const auto& l = c.losers.front();
        // Without a folder path there is nothing on disk to rename, so both the entry field and
        // the disk option are left out, and "Rename crate only" remains.
        if (l.folder_path) {
            entry = std::make_pair(std::string("Rename folder to"), entry_initial(l.name));
            options.emplace_back("rename_disk_" + l.name, "Rename folder on disk");
        }
        options.emplace_back("rename_crate_" + l.name, "Rename crate only");
    }
    std::string message = "Two folders produce crate names that differ only by case:\n\n";
    message += fmt::format("  {}  ({} tracks)\n", c.winner, c.winner_tracks);
    for (const auto& l : c.losers) {
        message += fmt::format("  {}  ({} tracks)", l.name, l.tracks);
        if (l.folder_path) {
            message += "  ->  " + *l.folder_path;
        }
        message += "\n";
    }
    message += "\nOnly one .crate file can exist on this drive, so one must go or be renamed.";
    const Answer a = ask(std::make_shared<Decision>(
        "collision", "Crate name collision", message, options, "keep", entry, collision_data(c),
        [](const std::string& key, const std::optional<std::string>& value) -> Answer {
            return decode_collision(key, value);
        }));
    return std::get<CollisionDecision>(a);
}

// Both ways of not asking the user end in a merge: the keep_larger setting returns true directly,
// and the default key "drop" decodes to true.
bool UiDecider::confirm_merge_drop(const std::string& sets_crate, const std::string& target) {
    if (keep_larger()) {
        return true;
    }
    return std::get<bool>(ask(std::make_shared<Decision>(
        "merge", "Drop matched Sets crate",
        fmt::format("The Sets crate '{}' matches folder '{}' on name. Merge its tracks into '{}' "
                    "and drop the Sets crate?",
                    sets_crate, target, target),
        std::vector<std::pair<std::string, std::string>>{{"drop", "Merge and drop"},
                                                         {"keep", "Keep both"}},
        "drop", std::nullopt,
        nlohmann::ordered_json{{"sets_crate", sets_crate}, {"target", target}}, yes_when("drop"))));
}

// Has to run on the thread that will call confirm_delete, before its first question. Otherwise a
// "to all" answer from an earlier sync on that thread would still apply, and thread ids can be
// reused once a thread has ended.
void UiDecider::begin_sync() {
    std::lock_guard lock(delete_all_mutex_);
    delete_all_.erase(std::this_thread::get_id());
}

bool UiDecider::confirm_delete(const std::string& fname) {
    // One sync runs on one thread: "Yes to all" and "No to all" answer for the rest of it.
    {
        // The lock covers the lookup only. Holding it through ask would block the syncs of other
        // threads for as long as the dialog is open.
        std::lock_guard lock(delete_all_mutex_);
        if (const auto it = delete_all_.find(std::this_thread::get_id()); it != delete_all_.end()) {
            return it->second;
        }
    }
    const std::string reason = stale_crate_reason(records_.settings(), fname);
    const std::string key = std::get<std::string>(ask(std::make_shared<Decision>(
        "delete", "Delete stale crate",
        fmt::format("'{}' is no longer in the sync plan: {}. Delete it from the subcrates folder?",
                    fname, reason),
        std::vector<std::pair<std::string, std::string>>{{"delete", "Delete"},
                                                         {"keep", "Keep"},
                                                         {"delete_all", "Yes to all"},
                                                         {"keep_all", "No to all"}},
        // Keep is the default: a question nobody answers (a time-out, no window) never deletes
        // a crate.
        "keep", std::nullopt, nlohmann::ordered_json{{"fname", fname}, {"reason", reason}})));
    // Only the "to all" answers are stored: "delete_all" as true, "keep_all" as false. A plain
    // "delete" or "keep" holds for this one file.
    if (key == "delete_all" || key == "keep_all") {
        std::lock_guard lock(delete_all_mutex_);
        delete_all_[std::this_thread::get_id()] = key == "delete_all";
    }
    return key == "delete" || key == "delete_all";
}

// The keep_larger setting plays no part here. The folder is rebuilt only on "wipe"; a time-out or
// a missing window cancels.
bool UiDecider::confirm_clean(int crate_count) {
    return std::get<bool>(ask(std::make_shared<Decision>(
        "clean", "Clean rebuild",
        fmt::format("This will back up {} existing crates, delete them all, and rebuild the "
                    "subcrates folder from scratch. Continue?",
                    crate_count),
        std::vector<std::pair<std::string, std::string>>{{"wipe", "Backup and rebuild"},
                                                         {"cancel", "Cancel"}},
        "cancel", std::nullopt, nlohmann::ordered_json{{"crate_count", crate_count}},
        yes_when("wipe"))));
}

// Returns the raw key "wait", "sync" or "cancel". A withdrawn or unanswered question gives "wait",
// so the caller must be ready to get that without any user action.
std::string UiDecider::serato_running() {
    return std::get<std::string>(ask(std::make_shared<Decision>(
        "serato", "Serato is running",
        "Serato DJ Pro/Lite is currently open. Writing crates while it is running can be "
        "overwritten by Serato when it saves.",
        std::vector<std::pair<std::string, std::string>>{{"wait", "Wait until Serato closes"},
                                                         {"sync", "Sync anyway"},
                                                         {"cancel", "Cancel this sync"}},
        "wait")));
}

// The string must equal the kind given in serato_running, as withdraw compares kinds exactly.
void UiDecider::withdraw_serato_question() {
    server_.withdraw("serato");
}

// Returns "mirror", "skip" or "skip_all". DriveMonitor's offer acts on the two skip keys by name
// and mirrors on anything else, so renaming a key here would change what it does.
std::string UiDecider::allow_drive(const std::string& drive) {
    // Windows names a drive by its letter; elsewhere the drive is named by its mount point.
    const bool letter = paths::native.windows();
    const std::string text =
        letter ? fmt::format("Drive {0}\\ appears to contain music. Mirror its folders into "
                             "{0}\\_Serato_\\Subcrates?",
                             drive)
               : fmt::format("The drive at {} appears to contain music. Mirror its folders into "
                             "{}?",
                             drive, paths::native.join(drive, "_Serato_/Subcrates"));
    return std::get<std::string>(ask(std::make_shared<Decision>(
        "drive", "New drive detected", text,
        std::vector<std::pair<std::string, std::string>>{
            {"mirror", letter ? fmt::format("Mirror drive {}\\", drive) : "Mirror this drive"},
            {"skip", "Skip for now"},
            {"skip_all", letter ? fmt::format("Never mirror {}\\", drive) : "Never mirror it"}},
        "skip", std::nullopt, nlohmann::ordered_json{{"drive", drive}})));
}

// Declined names are remembered per file name, whatever the folder. A default answer decodes to
// false and is remembered in the same way, while a "replace" is not stored and the next call asks
// again.
bool UiDecider::replace_own_crate(const std::string& fname, const std::string& folder) {
    {
        std::lock_guard lock(own_kept_mutex_);
        if (own_kept_.count(fname)) {
            return false;
        }
    }
    const std::string source =
        folder.empty() ? "your music folders give" : "the music folder " + folder + " gives";
    const bool replace = std::get<bool>(ask(std::make_shared<Decision>(
        "own_crate", "Your own crate",
        fmt::format("'{}' in the subcrates folder was not made by Tolvane, and {} a crate of "
                    "that name. Replace your crate with it?",
                    fname, source),
        std::vector<std::pair<std::string, std::string>>{{"replace", "Replace it"},
                                                         {"keep", "Keep mine"}},
        "keep", std::nullopt, nlohmann::ordered_json{{"fname", fname}, {"folder", folder}},
        yes_when("replace"))));
    if (!replace) {
        std::lock_guard lock(own_kept_mutex_);
        own_kept_.insert(fname);
    }
    return replace;
}

// Losers are joined with " vs ", so winner A with losers B and C reads "A vs B vs C -> would keep
// A".
CollisionDecision PreviewDecider::resolve_collision(const CollisionRecord& c) {
    std::string losers;
    for (const auto& l : c.losers) {
        losers += (losers.empty() ? "" : " vs ") + l.name;
    }
    warnings_.push_back(
        fmt::format("crate name collision: {} vs {} -> would keep {}", c.winner, losers, c.winner));
    return {std::string("keep"), c.winner};
}

bool PreviewDecider::confirm_merge_drop(const std::string& sets_crate, const std::string& target) {
    warnings_.push_back(
        fmt::format("would merge and drop Sets crate {} into {}", sets_crate, target));
    return true;
}

// "Techno12" becomes "Techno_1", while "2024" and an empty name both become "_1".
std::string entry_initial(const std::string& name) {
    // Cut the trailing decimal digits, code point by code point from the end.
    std::size_t end = name.size();
    while (end > 0) {
        std::size_t start = end - 1;
        // UTF-8 continuation bytes have the form 10xxxxxx; stepping back over them finds the lead
        // byte, so a multi-byte character is tested and cut whole.
        while (start > 0 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80) {
            --start;
        }
        std::size_t pos = start;
        // The decoded character must end exactly at end. Malformed bytes fail that test and stop
        // the cutting.
        if (!text::is_decimal_digit(text::next_code_point(name, pos)) || pos != end) {
            break;
        }
        end = start;
    }
    return name.substr(0, end) + "_1";
}

// Turns an option key back into action and crate name: "rename_crate_House" with the text
// "House_1" gives rename_crate, House, House_1. An unknown key falls through to keep, the choice
// that neither skips nor renames.
CollisionDecision decode_collision(const std::string& key,
                                   const std::optional<std::string>& value) {
    // The prefix counts only at position 0 and is removed once, so a crate called "skip_x"
    // survives as the rest of "skip_skip_x".
    auto named = [&](const std::string& prefix) -> std::optional<std::string> {
        if (key.rfind(prefix, 0) == 0) {
            return key.substr(prefix.size());
        }
        return std::nullopt;
    };
    const std::optional<std::string> field =
        value && !value->empty() ? value : std::optional<std::string>();
    if (key == "keep") {
        return {std::string("keep"), std::nullopt};
    }
    if (auto name = named("skip_")) {
        return {std::string("skip"), *name};
    }
    if (auto name = named("rename_disk_")) {
        return {std::string("rename_disk"), *name, field};
    }
    if (auto name = named("rename_crate_")) {
        return {std::string("rename_crate"), *name, field};
    }
    return {std::string("keep"), std::nullopt};
}

} // namespace tolvane
