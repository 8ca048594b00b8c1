/*
 * Checks how a question travels from a blocked worker to the user and back, and how each answer is
 * turned into a decision. An ask on a DecisionServer publishes a DecisionRequested event on the
 * bus and blocks until resolve, a time-out or a withdrawal ends it. Tests that need a user start a
 * helper thread that drains the bus and resolves what it finds; the others leave the bus alone,
 * let short time-outs give the default, and read the events afterwards. UiDecider is tested on top
 * of that server, while the decoding functions and PreviewDecider are called directly, without a
 * bus.
 */
#include "app/decisions.h"
#include "base/paths.h"
#include "support/log_capture.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// Plays the window: drains the bus and answers each question with the given key and text.
class Window {
public:
    // The key and text are copied into the thread's lambda, but bus and server are held by
    // reference, so both must outlive this object. The tests declare them before the block that
    // holds the window.
    Window(EventBus& bus, DecisionServer& server, std::string key, std::string value = "",
           std::chrono::milliseconds delay = 0ms)
        : thread_([this, &bus, &server, key, value, delay] {
              // The UI thread is this helper's own thread, which leaves the test's thread free to
              // block in ask.
              server.set_ui_thread(std::this_thread::get_id());
              while (!stop_) {
                  for (auto& e : bus.drain()) {
                      if (auto* r = std::get_if<DecisionRequested>(&e)) {
                          // Recorded before the answer goes out: resolve releases the asking
                          // thread, which may read this list straight away.
                          asked.push_back(r->decision);
                          std::this_thread::sleep_for(delay);
                          server.resolve(r->decision->id, key, value);
                      } else if (std::holds_alternative<DecisionTimedOut>(e)) {
                          ++timed_out;
                      }
                  }
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    ~Window() {
        // The flag must be set before the join, or the loop would never end. A batch already
        // drained is still answered, delay included, so leaving the block can take that long.
        stop_ = true;
        thread_.join();
    }
    // Filled by the window's thread without a lock. Tests read it once their asks have returned,
    // when no further question can be on its way.
    std::vector<std::shared_ptr<Decision>> asked;
    std::atomic<int> timed_out{0};

private:
    std::atomic<bool> stop_{false};
    // Must stay the last member. Members are initialised in the order of their declaration, and
    // the thread starts running at once, using the list, the counter and the stop flag above.
    std::thread thread_;
};

// Each call makes a new decision with its own id and the default "b", so an answer of "a" in a
// test can only have come from a resolve. The shared pointer lets a test keep the id for later
// calls while the server and the event use the same object.
std::shared_ptr<Decision> question() {
    return std::make_shared<Decision>(
        "delete", "T", "M",
        std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", "B"}}, "b");
}

TEST(DecisionServer, RoundTripThroughTheWindow) {
    EventBus bus;
    // A time-out of 0 means no limit. The window's delay of 200 ms shows this: if 0 meant "expire
    // at once", the default "b" would come back instead of "a".
    DecisionServer server(bus, 0);
    Answer answer;
    {
        Window window(bus, server, "a", "", 200ms);
        answer = server.ask(question());
    }
    EXPECT_EQ(std::get<std::string>(answer), "a");
    EXPECT_TRUE(bus.drain().empty()); // no DecisionTimedOut
}

TEST(DecisionServer, TimeOutAnswersTheDefaultOnceAndLateAnswersAreIgnored) {
    EventBus bus;
    DecisionServer server(bus, 0.2);
    auto d = question();
    const auto start = std::chrono::steady_clock::now();
    // Nobody drains the bus here, so ask blocks this thread until the 0.2 seconds are over, and
    // both events stay queued for the checks below.
    EXPECT_EQ(std::get<std::string>(server.ask(d)), "b");
    // Only a lower bound, set 50 ms under the time-out to allow for timer tolerance. A slow
    // machine can only make the wait longer, so an upper bound would fail at random.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    server.resolve(d->id, "a", ""); // too late: nothing happens
    const auto events = bus.drain();
    // An ASSERT rather than an EXPECT, because the next lines index both events. A size of two
    // also shows that the time-out was announced once and the late resolve published nothing.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<DecisionRequested>(events[0]));
    EXPECT_EQ(std::get<DecisionTimedOut>(events[1]).decision_id, d->id);
}

// Time-outs too long for the clock to count wait like no limit at all.
TEST(DecisionServer, HugeTimeOutsWaitForTheAnswer) {
    // Each value breaks a simple conversion in its own way. 1e10 seconds are 1e19 nanoseconds,
    // more than the 9.22e18 a signed 64-bit count can hold; 9.2e18 still fits such a count as
    // seconds, but not once scaled to a finer unit; 1e300 fits no integer type at all.
    for (const double seconds : {1e10, 9.2e18, 1e300}) {
        EventBus bus;
        DecisionServer server(bus, seconds);
        Answer answer;
        {
            // The delay gives a wrong deadline time to show. One that had wrapped round into the
            // past would end the ask with "b" well before the window answers "a".
            Window window(bus, server, "a", "", 500ms);
            answer = server.ask(question());
        }
        EXPECT_EQ(std::get<std::string>(answer), "a") << seconds;
        EXPECT_TRUE(bus.drain().empty()) << seconds; // no DecisionTimedOut
    }
}

// A withdrawn question ends its ask with the default and closes its dialog as a time-out does; an
// open question of another kind stays, and a later answer to the withdrawn one changes nothing.
TEST(DecisionServer, WithdrawTakesBackTheQuestionsOfOneKind) {
    EventBus bus;
    DecisionServer server(bus, 0);
    auto serato = std::make_shared<Decision>(
        "serato", "T", "M",
        std::vector<std::pair<std::string, std::string>>{{"wait", "W"}, {"sync", "S"}}, "wait");
    auto other = question();
    Answer serato_answer, other_answer;
    // ask blocks its caller, so two questions can be open together only if each is asked on a
    // thread of its own.
    std::thread asking_serato([&] { serato_answer = server.ask(serato); });
    std::thread asking_other([&] { other_answer = server.ask(other); });
    std::vector<Event> events;
    // Withdrawing must wait until both questions are published, or it could run before there is
    // anything to take back. The two may arrive in either order, so the loop counts events and
    // does not look at which came first.
    while (events.size() < 2) {
        for (auto& e : bus.drain()) {
            events.push_back(std::move(e));
        }
        std::this_thread::sleep_for(1ms);
    }
    server.withdraw("serato");
    // The join comes before the read: the other thread writes serato_answer, and its end proves
    // that ask has returned. With no time limit set, a withdrawal that released nobody would hang
    // here.
    asking_serato.join();
    EXPECT_EQ(std::get<std::string>(serato_answer), "wait");
    server.resolve(serato->id, "sync", ""); // too late: nothing happens
    const auto closed = bus.drain();
    // One event covers two rules: the withdrawn question is closed exactly once, and neither the
    // other question nor the late resolve above adds anything.
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(std::get<DecisionTimedOut>(closed[0]).decision_id, serato->id);
    // The other question is still open and takes a normal answer. Its default is "b", so "a" shows
    // that the withdrawal did not end it.
    server.resolve(other->id, "a", "");
    asking_other.join();
    EXPECT_EQ(std::get<std::string>(other_answer), "a");
    EXPECT_TRUE(bus.drain().empty());
}

TEST(DecisionServer, FirstAnswerWins) {
    EventBus bus;
    DecisionServer server(bus, 0);
    auto d = question();
    std::thread answerer([&] {
        // Waits until the question is on the bus, so that both answers reach a question already
        // asked. The drained event can be dropped because the id is known from d.
        while (bus.drain().empty()) {
            std::this_thread::sleep_for(1ms);
        }
        server.resolve(d->id, "a", "");
        // Sent from the same thread right after "a", so the order is certain. "b" is also the
        // default, so any result but "a" means the first answer was lost.
        server.resolve(d->id, "b", "");
    });
    EXPECT_EQ(std::get<std::string>(server.ask(d)), "a");
    answerer.join();
}

TEST(DecisionServer, IdsAreVersion4Uuids) {
    const auto a = question(), b = question();
    // 32 lower-case hex digits without dashes: 12, then the version digit 4, then 3, then the
    // variant digit (8, 9, a or b), then 15. The id exists as soon as the decision is made, as
    // neither question is ever asked.
    EXPECT_TRUE(std::regex_match(a->id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}")))
        << a->id;
    EXPECT_NE(a->id, b->id);
}

TEST(DecisionServer, NeverWaitsOnTheUiThreadOrWithoutAWindow) {
#ifndef NDEBUG
    // GTEST_SKIP returns from the test, so in a debug build the ask below, which would stop the
    // program, is not reached.
    GTEST_SKIP() << "a debug build stops loudly on a question asked on the UI thread";
#endif
    testing::LogCapture log;
    EventBus bus;
    DecisionServer server(bus, 0);
    // Makes the test's own thread the UI thread. A wait here could never end, since the thread
    // that should answer would be the one blocked and there is no time limit; ask must return the
    // default and log one line.
    server.set_ui_thread(std::this_thread::get_id());
    EXPECT_EQ(std::get<std::string>(server.ask(question())), "b");
    EXPECT_EQ(log.lines().size(), 1u);

    // A second server that has no window. Its question comes from a fresh thread and no UI thread
    // was set on it, so the missing window is the only reason left for the default.
    DecisionServer trayonly(bus, 0);
    trayonly.set_no_window();
    std::string got;
    std::thread([&] { got = std::get<std::string>(trayonly.ask(question())); }).join();
    EXPECT_EQ(got, "b");
    // Both servers share this bus, so this covers both refusals: neither question was published,
    // and no dialog could appear for an ask that had already returned.
    EXPECT_TRUE(bus.drain().empty());
    EXPECT_EQ(log.lines().size(), 2u);
}

// One row holds the call to make, the key the window presses, the texts and data the user should
// see, and the decoded result. The calls return bool, string or CollisionDecision, so each is
// wrapped in Answer to fit one table.
struct QuestionCase {
    std::function<Answer(UiDecider&)> call;
    std::string key;
    std::string kind, title, message, default_key;
    std::vector<std::pair<std::string, std::string>> options;
    json data;
    Answer answer;
};

TEST(UiDecider, EveryQuestionAsTheUserSeesIt) {
    const CollisionRecord collision{"House", 10, {{"house", 4, "D:\\Music\\house"}}};
    // Each row presses a key other than its default_key, so a decider that ignored the answer and
    // fell back to the default would fail. In the merge row, for example, the default is "drop"
    // but "keep" is pressed, and the expected result is false.
    const std::vector<QuestionCase> cases = {
        {[](UiDecider& u) { return Answer{u.confirm_merge_drop("Sets%%House", "House")}; },
         "keep",
         "merge",
         "Drop matched Sets crate",
         "The Sets crate 'Sets%%House' matches folder 'House' on name. Merge its tracks into "
         "'House' and drop the Sets crate?",
         "drop",
         {{"drop", "Merge and drop"}, {"keep", "Keep both"}},
         {{"sets_crate", "Sets%%House"}, {"target", "House"}},
         false},
        {[](UiDecider& u) { return Answer{u.confirm_delete("Old.crate")}; },
         "delete",
         "delete",
         "Delete stale crate",
         "'Old.crate' is no longer in the sync plan: its folder is gone or was renamed. Delete "
         "it from the subcrates folder?",
         "keep",
         {{"delete", "Delete"},
          {"keep", "Keep"},
          {"delete_all", "Yes to all"},
          {"keep_all", "No to all"}},
         {{"fname", "Old.crate"}, {"reason", "its folder is gone or was renamed"}},
         true},
        {[](UiDecider& u) { return Answer{u.confirm_clean(12)}; },
         "wipe",
         "clean",
         "Clean rebuild",
         "This will back up 12 existing crates, delete them all, and rebuild the subcrates folder "
         "from scratch. Continue?",
         "cancel",
         {{"wipe", "Backup and rebuild"}, {"cancel", "Cancel"}},
         {{"crate_count", 12}},
         true},
        {[](UiDecider& u) { return Answer{u.serato_running()}; },
         "sync",
         "serato",
         "Serato is running",
         "Serato DJ Pro/Lite is currently open. Writing crates while it is running can be "
         "overwritten by Serato when it saves.",
         "wait",
         {{"wait", "Wait until Serato closes"},
          {"sync", "Sync anyway"},
          {"cancel", "Cancel this sync"}},
         json::object(),
         std::string("sync")},
        // Windows names a drive by its letter, elsewhere by its mount point.
        paths::native.windows()
            ? QuestionCase{[](UiDecider& u) { return Answer{u.allow_drive("E")}; },
                           "skip_all",
                           "drive",
                           "New drive detected",
                           "Drive E\\ appears to contain music. Mirror its folders into "
                           "E\\_Serato_\\Subcrates?",
                           "skip",
                           {{"mirror", "Mirror drive E\\"},
                            {"skip", "Skip for now"},
                            {"skip_all", "Never mirror E\\"}},
                           {{"drive", "E"}},
                           std::string("skip_all")}
            : QuestionCase{[](UiDecider& u) { return Answer{u.allow_drive("/media/dj/USB")}; },
                           "skip_all",
                           "drive",
                           "New drive detected",
                           "The drive at /media/dj/USB appears to contain music. Mirror its "
                           "folders into /media/dj/USB/_Serato_/Subcrates?",
                           "skip",
                           {{"mirror", "Mirror this drive"},
                            {"skip", "Skip for now"},
                            {"skip_all", "Never mirror it"}},
                           {{"drive", "/media/dj/USB"}},
                           std::string("skip_all")},
        {[](UiDecider& u) { return Answer{u.replace_own_crate("Promos.crate", "D:\\Promos")}; },
         "replace",
         "own_crate",
         "Your own crate",
         "'Promos.crate' in the subcrates folder was not made by Tolvane, and the music folder "
         "D:\\Promos gives a crate of that name. Replace your crate with it?",
         "keep",
         {{"replace", "Replace it"}, {"keep", "Keep mine"}},
         {{"fname", "Promos.crate"}, {"folder", "D:\\Promos"}},
         true},
        {[collision](UiDecider& u) { return Answer{u.resolve_collision(collision)}; },
         "rename_disk_house",
         "collision",
         "Crate name collision",
         "Two folders produce crate names that differ only by case:\n\n  House  (10 tracks)\n"
         "  house  (4 tracks)  ->  D:\\Music\\house\n\nOnly one .crate file can exist on this "
         "drive, so one must go or be renamed.",
         "keep",
         {{"keep", "Keep House (10 tracks)"},
          {"skip_house", "Skip house (4 tracks)"},
          {"rename_disk_house", "Rename folder on disk"},
          {"rename_crate_house", "Rename crate only"}},
         {{"winner", "House"},
          {"winner_tracks", 10},
          {"losers",
           json::array({{{"name", "house"}, {"tracks", 4}, {"folder_path", "D:\\Music\\house"}}})}},
         CollisionDecision{std::string("rename_disk"), std::string("house"),
                           std::string("house_2")}},
    };
    Settings cfg = default_config();
    // With the default settings a collision is settled without a question, and the window would
    // have nothing to answer.
    cfg["collision_default"] = "ask";
    for (const auto& c : cases) {
        EventBus bus;
        DecisionServer server(bus, 0);
        SharedRecords records(cfg, default_state());
        UiDecider decider(server, records);
        Answer got;
        std::vector<std::shared_ptr<Decision>> asked;
        {
            // The text "house_2" goes along with every answer, but only the collision's result
            // carries it. The other rows show that it is ignored where the question has no use for
            // it.
            Window window(bus, server, c.key, "house_2");
            got = c.call(decider);
            // Copied while the window still exists. The shared pointers then keep the decisions
            // alive for the checks after the block.
            asked = window.asked;
        }
        ASSERT_EQ(asked.size(), 1u) << c.kind;
        const Decision& d = *asked[0];
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.message, c.message);
        EXPECT_EQ(d.default_key, c.default_key) << c.kind;
        EXPECT_EQ(d.options, c.options) << c.kind;
        EXPECT_EQ(d.data, c.data) << c.kind;
        EXPECT_EQ(got, c.answer) << c.kind;
    }
}

// "Yes to all" and "No to all" answer every later stale crate of the same sync on that thread,
// and nothing after the next sync begins.
TEST(UiDecider, YesToAllAndNoToAllAnswerForTheRestOfTheSync) {
    for (const std::string key : {"delete_all", "keep_all"}) {
        SCOPED_TRACE(key);
        EventBus bus;
        DecisionServer server(bus, 0);
        SharedRecords records(default_config(), default_state());
        UiDecider decider(server, records);
        const bool yes = key == "delete_all";
        std::size_t asked = 0;
        {
            // The window presses the same key for every question, so the returned values alone
            // cannot tell a remembered answer from a new one. The number of questions at the end
            // does that.
            Window window(bus, server, key);
            decider.begin_sync();
            EXPECT_EQ(decider.confirm_delete("House.crate"), yes);
            EXPECT_EQ(decider.confirm_delete("House%%Deep.crate"), yes);
            EXPECT_EQ(decider.confirm_delete("House%%Tech.crate"), yes);
            // Another thread's sync is not answered by it.
            std::thread([&] { EXPECT_EQ(decider.confirm_delete("Other.crate"), yes); }).join();
            // Starting the next sync drops the remembered answer, so Later.crate is asked about
            // again.
            decider.begin_sync();
            EXPECT_EQ(decider.confirm_delete("Later.crate"), yes);
            asked = window.asked.size();
        }
        // The three are House.crate, Other.crate and Later.crate. House%%Deep.crate and
        // House%%Tech.crate are answered from the first reply.
        EXPECT_EQ(asked, 3u) << "once for the sync, once on the other thread, once after";
    }
}

// The question says why the crate is stale, from the music folders as they are now.
TEST(UiDecider, TheDeleteQuestionSaysWhyTheCrateIsStale) {
    testing::TempTree tree;
    tree.mkdir("music/House/Deep"); // there, but without music
    const std::string music = paths::from_fs(tree.path("music"));
    Settings cfg = default_config();
    // With as_crate false the root's own name is not part of crate names, so "House%%Deep.crate"
    // stands for the folder House/Deep directly under music, with "%%" between the levels.
    cfg["roots"] = json::array({{{"path", music}, {"as_crate", false}}});
    EventBus bus;
    // No window runs, so each question times out after 10 ms and its event stays on the bus for
    // its message to be read.
    DecisionServer server(bus, 0.01);
    SharedRecords records(cfg, default_state());
    UiDecider decider(server, records);
    decider.confirm_delete("House%%Deep.crate");
    decider.confirm_delete("Techno.crate");
    std::vector<std::string> messages;
    for (const auto& e : bus.drain()) {
        // The bus also holds a DecisionTimedOut for each question, which is passed over here.
        if (const auto* r = std::get_if<DecisionRequested>(&e)) {
            messages.push_back(r->decision->message);
        }
    }
    const std::string deep = paths::native.join(paths::native.join(music, "House"), "Deep");
    EXPECT_EQ(messages,
              (std::vector<std::string>{
                  "'House%%Deep.crate' is no longer in the sync plan: its folder " + deep +
                      " no longer holds music. Delete it from the subcrates folder?",
                  "'Techno.crate' is no longer in the sync plan: its folder " +
                      paths::native.join(music, "Techno") +
                      " is gone or was renamed. Delete it from the subcrates folder?"}));
}

TEST(UiDecider, CollisionOptionsFollowTheLosers) {
    Settings cfg = default_config();
    cfg["collision_default"] = "ask";
    struct Case {
        CollisionRecord record;
        std::vector<std::string> keys;
        // Whether the question should come with a text field for a new name.
        bool field;
    };
    // A lone loser without a known folder can be skipped or have its crate renamed, but there is
    // nothing to rename on disk. With two losers each gets just a skip option, even though HOUSE
    // has a folder. A lone loser with a folder gets all four options and the text field.
    const Case cases[] = {
        {{"House", 3, {{"house", 1, std::nullopt}}},
         {"keep", "skip_house", "rename_crate_house"},
         false},
        {{"House", 3, {{"house", 1, std::nullopt}, {"HOUSE", 1, "/m/HOUSE"}}},
         {"keep", "skip_house", "skip_HOUSE"},
         false},
        {{"Deep9", 3, {{"deep9", 1, "/m/deep9"}}},
         {"keep", "skip_deep9", "rename_disk_deep9", "rename_crate_deep9"},
         true},
    };
    for (const auto& c : cases) {
        EventBus bus;
        DecisionServer server(bus, 0.05);
        SharedRecords records(cfg, default_state());
        UiDecider decider(server, records);
        decider.resolve_collision(c.record);
        // The request is published before the wait begins, so it is the first event and the
        // time-out follows it.
        const auto d = std::get<DecisionRequested>(bus.drain()[0]).decision;
        std::vector<std::string> keys;
        for (const auto& [key, label] : d->options) {
            keys.push_back(key);
        }
        EXPECT_EQ(keys, c.keys);
        EXPECT_EQ(d->entry.has_value(), c.field);
        if (c.field) {
            // The suggestion is built from the loser's name, not the winner's: "deep9" loses its
            // trailing digit and gains "_1", giving "deep_1".
            EXPECT_EQ(*d->entry,
                      (std::pair<std::string, std::string>{"Rename folder to", "deep_1"}));
        }
    }
}

TEST(UiDecider, KeepLargerAnswersAtOnceWithoutAsking) {
    EventBus bus;
    // No time limit and no window: if either call below did ask, the test would hang rather than
    // fail.
    DecisionServer server(bus, 0);
    const Settings cfg = default_config();
    SharedRecords records(cfg, default_state());
    UiDecider decider(server, records);
    // Settled by the settings, "keep" names the winner. The same choice made through a question
    // leaves the name empty, as the time-out test below expects.
    EXPECT_EQ(decider.resolve_collision({"House", 2, {{"house", 1, std::nullopt}}}),
              (CollisionDecision{std::string("keep"), std::string("House")}));
    // The collision setting governs this question too: under "ask" the merge is put to the user,
    // while here it is agreed to at once.
    EXPECT_TRUE(decider.confirm_merge_drop("Sets%%House", "House"));
    EXPECT_TRUE(bus.drain().empty());
}

TEST(UiDecider, TimedOutQuestionsDecodeTheirDefaults) {
    Settings cfg = default_config();
    cfg["collision_default"] = "ask";
    EventBus bus;
    DecisionServer server(bus, 0.01);
    SharedRecords records(cfg, default_state());
    UiDecider d(server, records);
    EXPECT_EQ(d.resolve_collision({"A", 2, {{"a", 1, std::nullopt}}}),
              (CollisionDecision{std::string("keep"), std::nullopt}));
    // The one yes among these defaults. The questions that would delete, wipe or replace crates
    // all come back false when nobody answers.
    EXPECT_TRUE(d.confirm_merge_drop("S%%A", "A"));
    EXPECT_FALSE(d.confirm_delete("x.crate")) << "a question nobody answered deleted a crate";
    EXPECT_FALSE(d.confirm_clean(3));
    EXPECT_EQ(d.serato_running(), "wait");
    EXPECT_EQ(d.allow_drive("E"), "skip");
    EXPECT_FALSE(d.replace_own_crate("Promos.crate", ""));
    // Kept once, not asked about again while the program runs.
    bus.drain();
    // The earlier no came from a time-out, not from a user, and is remembered all the same. The
    // bus was emptied just before, so a second question would show up in the next check.
    EXPECT_FALSE(d.replace_own_crate("Promos.crate", ""));
    EXPECT_TRUE(bus.drain().empty());
}

// A key is an action followed by the loser's name: "rename_crate_house" with the text "h2" gives
// rename_crate, house and h2. Plain "keep" has no name after it.
TEST(DecodeCollision, KeysAndFieldText) {
    using D = CollisionDecision;
    const std::string none;
    EXPECT_EQ(decode_collision("keep", none), (D{std::string("keep"), std::nullopt}));
    EXPECT_EQ(decode_collision("skip_house", none), (D{std::string("skip"), std::string("house")}));
    EXPECT_EQ(decode_collision("rename_disk_house", std::string("")),
              (D{std::string("rename_disk"), std::string("house"), std::nullopt}));
    EXPECT_EQ(decode_collision("rename_crate_house", std::string("h2")),
              (D{std::string("rename_crate"), std::string("house"), std::string("h2")}));
    // An unknown key decodes to a plain keep, so a key that matches no option neither skips nor
    // renames anything.
    EXPECT_EQ(decode_collision("bogus", none), (D{std::string("keep"), std::nullopt}));
}

// Digits at the end are cut off, then "_1" is added. An underscore before the digits stays, so
// "House_3" becomes "House_" and then "House__1"; a name made only of digits leaves just "_1". The
// last row shows that decimal digits outside ASCII count too, and that both of their UTF-8 bytes
// are removed.
TEST(EntryInitial, TrailingDigitsGiveWayToUnderscoreOne) {
    const std::pair<std::string, std::string> cases[] = {
        {"House2", "House_1"},
        {"Techno", "Techno_1"},
        {"House_3", "House__1"},
        {"2024", "_1"},
        {"Parent%%Child9", "Parent%%Child_1"},
        {"Mix\xd9\xa3", "Mix_1"}, // ARABIC-INDIC DIGIT THREE
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(entry_initial(in), out) << in;
    }
}

TEST(PreviewDecider, NotesWhatItWouldDo) {
    Warnings warnings;
    PreviewDecider preview(warnings);
    // Keeps the winner without asking and names it in the result. Both losers go into a single
    // note, in the order of the record.
    EXPECT_EQ(preview.resolve_collision(
                  {"Techno", 12, {{"techno", 3, std::nullopt}, {"TECHNO", 1, std::nullopt}}}),
              (CollisionDecision{std::string("keep"), std::string("Techno")}));
    EXPECT_TRUE(preview.confirm_merge_drop("Sets%%House", "House"));
    // The notes stand in the order of the calls, and the comparison is exact, so a changed wording
    // or an extra note fails here.
    EXPECT_EQ(warnings, (Warnings{"crate name collision: Techno vs techno vs TECHNO -> would keep "
                                  "Techno",
                                  "would merge and drop Sets crate Sets%%House into House"}));
    // The preview agrees to a deletion, where an unanswered UiDecider question refuses it. This
    // call comes after the notes were compared, so the test does not settle whether it adds one.
    EXPECT_TRUE(preview.confirm_delete("x.crate"));
}

} // namespace
} // namespace tolvane
