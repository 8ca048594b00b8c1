#include "app/ipc.h"

#include "app/cli_args.h"
#include "appdata/config.h"
#include "appdata/logging.h"
#include "base/paths.h"
#include "platform/loopback.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane {

namespace {

using namespace std::chrono_literals;

logging::Logger& ipc_log() {
    return logging::get("tolvane.ipc");
}

// ---- the lines of the command protocol ----

constexpr std::array<std::pair<ChannelCommand, std::string_view>, 8> COMMAND_NAMES{{
    {ChannelCommand::pause, "pause"},
    {ChannelCommand::resume, "resume"},
    {ChannelCommand::status, "status"},
    {ChannelCommand::sync_now, "sync-now"},
    {ChannelCommand::dry_run, "dry-run"},
    {ChannelCommand::clean, "clean"},
    {ChannelCommand::undo, "undo"},
    {ChannelCommand::list_versions, "list-versions"},
}};

constexpr std::array<std::pair<ChannelAnswer::Kind, std::string_view>, 6> ANSWER_NAMES{{
    {ChannelAnswer::Kind::out, "out"},
    {ChannelAnswer::Kind::err, "err"},
    {ChannelAnswer::Kind::ask, "ask"},
    {ChannelAnswer::Kind::alive, "alive"},
    {ChannelAnswer::Kind::refused, "refused"},
    {ChannelAnswer::Kind::status, "status"},
}};

// A text as one word of a line: the backslash, the line feed, the carriage return and the blank
// written as \\, \n, \r and \s.
std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += "\\s";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r' || c == ' ') {
            return std::nullopt;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            out += '\\';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 's':
            out += ' ';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

// A line's first word and the rest after the blank that ends it ("" without one).
std::pair<std::string_view, std::string_view> split_word(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos) {
        return {line, {}};
    }
    return {line.substr(0, blank), line.substr(blank + 1)};
}

std::string_view text_before_blank(std::string_view line) {
    return split_word(line).first;
}

// The word and, when there is text, a blank and the escaped text.
std::string word_line(std::string_view word, std::string_view text) {
    std::string line(word);
    if (!text.empty()) {
        line += ' ';
        line += escape(text);
    }
    return line + "\n";
}

std::string_view strip_ascii_space(std::string_view s) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The port is shared by every user of the machine: only a program of this instance's own user
// may end it. The client closes first, so the port is free for the next start at once (a
// listener's side left waiting after its close would keep an exclusive bind out for a while).
void serve_exit(platform::LoopbackSocket& connection, const std::function<void()>& on_exit) {
    if (!connection.peer_is_same_user()) {
        ipc_log().warn("an exit request from another user's program was ignored");
        return;
    }
    ipc_log().info("asked to exit over the single-instance channel");
    connection.send_all(std::string(EXIT_ANSWER) + "\n", 2s);
    connection.receive_once(64, 2s);
    try {
        on_exit();
    } catch (const std::exception&) {
        logging::log_exception(ipc_log(), "exiting failed", std::current_exception());
    }
}

// ---- command requests, the listener's side ----

constexpr std::size_t LONGEST_LINE = 64 * 1024;
// How long a request line may take to arrive once its connection is accepted.
constexpr auto REQUEST_TIME = 2s;
// How long the channel waits for the desktop to be ready for commands (it is starting up).
constexpr auto DESK_OPENING_TIME = 10s;
// How often the listener's side of a running command looks at the open question, and how often
// it tells the command line that it is still at work.
constexpr auto PULSE = 500ms;
constexpr auto ALIVE_EVERY = 2s;

// The rest of a request line after its first bytes, within REQUEST_TIME; nothing when the line
// does not end in time.
std::optional<std::string> request_line(platform::LoopbackSocket& connection, std::string first) {
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_TIME;
    while (first.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || first.size() >= LONGEST_LINE) {
            return std::nullopt;
        }
        const auto more = connection.receive_once(LONGEST_LINE - first.size(), left);
        if (!more || more->empty()) {
            return std::nullopt;
        }
        first += *more;
    }
    first.resize(first.find('\n'));
    return first;
}

// The answer's lines onto the connection, from the command's thread and the pulse alike. Once a
// send fails (the command line is gone) the rest is dropped: the command runs on regardless.
class AnswerWriter final : public CommandOutput {
public:
    explicit AnswerWriter(platform::LoopbackSocket& connection) : connection_(connection) {}

    void send(const ChannelAnswer& answer) {
        std::lock_guard lock(mutex_);
        if (!broken_ && !connection_.send_all(encode_answer(answer), 5s)) {
            broken_ = true;
        }
    }
    void out(std::string_view text) override {
        send({ChannelAnswer::Kind::out, std::string(text)});
    }
    void err(std::string_view text) override {
        send({ChannelAnswer::Kind::err, std::string(text)});
    }

private:
    std::mutex mutex_;
    platform::LoopbackSocket& connection_;
    bool broken_ = false;
};

// While a command runs: a sign of life every ALIVE_EVERY, and the question the desktop waits on
// whenever it changes, so the command line can say what it waits for.
class Pulse {
public:
    Pulse(AnswerWriter& writer, const CommandDesk& desk)
        : thread_([this, &writer, &desk] { beat(writer, desk); }) {}
    ~Pulse() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

private:
    void beat(AnswerWriter& writer, const CommandDesk& desk) {
        std::optional<std::string> asked;
        auto last_sent = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        while (!changed_.wait_for(lock, PULSE, [this] { return done_; })) {
            lock.unlock();
            const auto question = desk.open_question();
            const auto now = std::chrono::steady_clock::now();
            if (question != asked) {
                writer.send({ChannelAnswer::Kind::ask, question.value_or("")});
                asked = question;
                last_sent = now;
            } else if (now - last_sent >= ALIVE_EVERY) {
                writer.send({ChannelAnswer::Kind::alive, ""});
                last_sent = now;
            }
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_; // last: it uses the rest
};

void serve_command(std::shared_ptr<platform::LoopbackSocket> connection, ChannelRequest request,
                   CommandDesk& desk) {
    AnswerWriter writer(*connection);
    writer.send({ChannelAnswer::Kind::alive, ""});
    int status = 2;
    {
        Pulse pulse(writer, desk);
        try {
            if (const auto done = desk.carry_out(request, writer, DESK_OPENING_TIME)) {
                status = *done;
            } else {
                writer.err(std::string(PROGRAM_TITLE) +
                           ": error: the running Tolvane is not ready for commands (it is "
                           "starting, in its setup, or exiting); try again in a moment\n");
            }
        } catch (const std::exception& e) {
            logging::log_exception(ipc_log(), "a command from the command line failed",
                                   std::current_exception());
            writer.err(std::string(PROGRAM_TITLE) + ": error: " + e.what() + "\n");
        }
    }
    writer.send({ChannelAnswer::Kind::status, "", status});
    // The command line closes once it has the status; waiting for that leaves the port's side of
    // the connection free at once.
    connection->receive_once(64, 2s);
}

// A request line that is not "show" or "exit": a command, carried out on a thread of its own
// so the listener goes on serving "show" meanwhile. Only a program of this desktop's own user
// may have it carried out.
void take_command(platform::LoopbackSocket connection, std::string first, CommandDesk& desk) {
    const auto line = request_line(connection, std::move(first));
    if (!line) {
        return;
    }
    const auto request = decode_request(*line);
    if (!request) {
        return;
    }
    if (!connection.peer_is_same_user()) {
        ipc_log().warn("a command from another user's program was refused");
        connection.send_all(encode_answer({ChannelAnswer::Kind::refused,
                                           "the running Tolvane belongs to another user"}),
                            2s);
        return;
    }
    if (paths::native.normalize(request->library) != paths::native.normalize(app_dir())) {
        // A start with an application folder of its own: its commands are for its own library.
        ipc_log().info("a command for another library was left to its own process");
        connection.send_all(encode_answer({ChannelAnswer::Kind::refused,
                                           "the running Tolvane serves another library"}),
                            2s);
        return;
    }
    ipc_log().info("carrying out \"{}\" for the command line", text_before_blank(*line));
    std::thread(serve_command, std::make_shared<platform::LoopbackSocket>(std::move(connection)),
                *request, std::ref(desk))
        .detach();
}

// Serves connections for the life of the process. A failed accept (descriptors run out, the
// system is short of buffers) is passing: ending here would let a second start become primary
// too. The first failure of a run is logged, and each retry waits a little longer.
void accept_loop(std::shared_ptr<platform::LoopbackSocket> listener, std::function<void()> on_show,
                 std::function<void()> on_exit, CommandDesk* commands) {
    constexpr auto first_pause = 50ms;
    constexpr auto longest_pause = 2s;
    auto pause = first_pause;
    bool failing = false;
    for (;;) {
        std::error_code error;
        auto connection = listener->accept(error);
        if (!connection) {
            if (!failing) {
                ipc_log().warn("accepting a connection failed: {}; still listening",
                               error.message());
                failing = true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min<std::chrono::milliseconds>(pause * 2, longest_pause);
            continue;
        }
        failing = false;
        pause = first_pause;
        const auto received = connection->receive_once(64, 2s);
        if (!received) {
            continue;
        }
        if (is_show_request(*received)) {
            try {
                on_show();
            } catch (const std::exception&) {
                logging::log_exception(ipc_log(), "showing the window failed",
                                       std::current_exception());
            }
        } else if (on_exit && is_exit_request(*received)) {
            serve_exit(*connection, on_exit);
        } else if (commands != nullptr) {
            try {
                take_command(std::move(*connection), *received, *commands);
            } catch (const std::exception&) {
                // The listener goes on whatever one request met.
                logging::log_exception(ipc_log(), "a command request could not be taken",
                                       std::current_exception());
            }
        }
    }
}

} // namespace

std::string encode_request(const ChannelRequest& request) {
    for (const auto& [command, name] : COMMAND_NAMES) {
        if (command == request.command) {
            std::string line = std::string(name) + " " + escape(request.library);
            if (!request.argument.empty()) {
                line += " " + escape(request.argument);
            }
            return line + "\n";
        }
    }
    return "\n";
}

std::optional<ChannelRequest> decode_request(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    std::vector<std::string_view> words;
    for (std::size_t start = 0;;) {
        const auto blank = line.find(' ', start);
        words.push_back(
            line.substr(start, blank == std::string_view::npos ? blank : blank - start));
        if (blank == std::string_view::npos) {
            break;
        }
        start = blank + 1;
    }
    if (words.size() < 2 || words.size() > 3) {
        return std::nullopt;
    }
    const auto named = std::find_if(COMMAND_NAMES.begin(), COMMAND_NAMES.end(),
                                    [&](const auto& entry) { return entry.second == words[0]; });
    if (named == COMMAND_NAMES.end()) {
        return std::nullopt;
    }
    auto library = unescape(words[1]);
    auto argument = words.size() == 3 ? unescape(words[2]) : std::optional<std::string>("");
    if (!library || !argument) {
        return std::nullopt;
    }
    const ChannelCommand command = named->first;
    // Only a restore names its build, and only a dry run says it is one of a clean rebuild.
    const bool fits = argument->empty() || command == ChannelCommand::undo ||
                      (command == ChannelCommand::dry_run && *argument == "clean");
    if (!fits) {
        return std::nullopt;
    }
    return ChannelRequest{command, std::move(*argument), std::move(*library)};
}

std::string encode_answer(const ChannelAnswer& answer) {
    for (const auto& [kind, name] : ANSWER_NAMES) {
        if (kind != answer.kind) {
            continue;
        }
        if (kind == ChannelAnswer::Kind::status) {
            return std::string(name) + " " + std::to_string(answer.status) + "\n";
        }
        return word_line(name, kind == ChannelAnswer::Kind::alive ? "" : answer.text);
    }
    return "\n";
}

std::optional<ChannelAnswer> decode_answer(std::string_view line) {
    const auto [word, rest] = split_word(line);
    const auto named =
        std::find_if(ANSWER_NAMES.begin(), ANSWER_NAMES.end(),
                     [word = word](const auto& entry) { return entry.second == word; });
    if (named == ANSWER_NAMES.end()) {
        return std::nullopt;
    }
    ChannelAnswer answer;
    answer.kind = named->first;
    if (answer.kind == ChannelAnswer::Kind::status) {
        int status = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
        if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) {
            return std::nullopt;
        }
        answer.status = status;
        return answer;
    }
    if (answer.kind == ChannelAnswer::Kind::alive) {
        return rest.empty() ? std::optional<ChannelAnswer>(answer) : std::nullopt;
    }
    auto text = unescape(rest);
    if (!text) {
        return std::nullopt;
    }
    answer.text = std::move(*text);
    return answer;
}

// ---- the desk ----

void CommandDesk::open(ChannelCommands commands) {
    {
        std::lock_guard lock(mutex_);
        commands_ = std::move(commands);
    }
    changed_.notify_all();
}

void CommandDesk::close() {
    std::lock_guard lock(mutex_);
    commands_.reset();
}

void CommandDesk::wait_idle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
}

std::optional<int> CommandDesk::carry_out(const ChannelRequest& request, CommandOutput& out,
                                          std::chrono::milliseconds wait_open) {
    std::function<int(const ChannelRequest&, CommandOutput&)> run;
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait_open, [this] { return commands_.has_value(); })) {
            return std::nullopt;
        }
        run = commands_->run;
        ++running_;
    }
    struct Done {
        CommandDesk& desk;
        ~Done() {
            {
                std::lock_guard lock(desk.mutex_);
                --desk.running_;
            }
            desk.changed_.notify_all();
        }
    } done{*this};
    return run(request, out);
}

std::optional<std::string> CommandDesk::open_question() const {
    std::function<std::optional<std::string>()> look;
    {
        std::lock_guard lock(mutex_);
        if (!commands_ || !commands_->open_question) {
            return std::nullopt;
        }
        look = commands_->open_question;
    }
    return look();
}

CommandDesk& command_desk() {
    // Lives as long as the process: the listener's threads use it to the end.
    static CommandDesk* desk = new CommandDesk;
    return *desk;
}

bool is_show_request(std::string_view received) {
    return strip_ascii_space(received) == "show";
}

bool is_exit_request(std::string_view received) {
    return strip_ascii_space(received) == "exit";
}

int port() {
    return 48764;
}

bool become_primary(std::function<void()> on_show, std::function<void()> on_exit, int listen_port,
                    CommandDesk* commands) {
    // Room for a burst of connections (a crowd of bad clients, several commands at once): with a
    // short queue the system drops the rest half-made, and each of those holds the one-at-a-time
    // listener for a whole read limit.
    auto listener = platform::LoopbackSocket::listen(static_cast<std::uint16_t>(listen_port), 64);
    if (!listener) {
        ipc_log().info("another Tolvane instance is running; asking it to show its window");
        notify_primary(listen_port);
        return false;
    }
    // The listener lives as long as the process; the thread never keeps the process alive.
    std::thread(accept_loop, std::make_shared<platform::LoopbackSocket>(std::move(*listener)),
                std::move(on_show), std::move(on_exit), commands)
        .detach();
    ipc_log().info("primary instance listening on {}:{}", HOST, listen_port);
    return true;
}

bool notify_primary(int target_port) {
    auto connection =
        platform::LoopbackSocket::connect(static_cast<std::uint16_t>(target_port), 2s);
    return connection && connection->send_all("show");
}

ExitOutcome request_exit(std::chrono::milliseconds wait_for_end, int target_port) {
    const auto target = static_cast<std::uint16_t>(target_port);
    std::optional<std::string> answer;
    {
        auto connection = platform::LoopbackSocket::connect(target, 2s);
        if (!connection) {
            return ExitOutcome::none_running;
        }
        if (connection->send_all("exit\n", 2s)) {
            // The answer comes before the instance begins to end; an older version, which knows
            // only "show", closes without one.
            answer = connection->receive_once(64, 5s);
        }
    }
    if (!answer || strip_ascii_space(*answer) != EXIT_ANSWER) {
        return ExitOutcome::still_running;
    }
    // The listener lives as long as its process: once nothing accepts, the instance is gone.
    const auto deadline = std::chrono::steady_clock::now() + wait_for_end;
    for (;;) {
        if (!platform::LoopbackSocket::connect(target, 1s)) {
            return ExitOutcome::ended;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return ExitOutcome::still_running;
        }
        std::this_thread::sleep_for(100ms);
    }
}

// ---- command requests, the command line's side ----

namespace {

// The lines of an answer as they arrive.
class LineReader {
public:
    explicit LineReader(platform::LoopbackSocket& connection) : connection_(connection) {}

    enum class Result { line, closed, silent };
    // The next line (without its "\n") into `line`; closed when the other end closed or broke
    // off, silent when nothing came within `limit`.
    Result next(std::string& line, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return Result::line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) {
                return Result::silent;
            }
            if (buffer_.size() > LONGEST_LINE) {
                return Result::closed; // not an answer of this program
            }
            const auto part = connection_.receive_once(4096, std::max(left, 1ms));
            if (!part) {
                // A receive that fails well before its time is up was broken off (a reset); one
                // that fails about then was waited out (a time-out may end a little early).
                return deadline - std::chrono::steady_clock::now() > 250ms ? Result::closed
                                                                           : Result::silent;
            }
            if (part->empty()) {
                return Result::closed;
            }
            buffer_ += *part;
        }
    }

private:
    platform::LoopbackSocket& connection_;
    std::string buffer_;
};

std::string minutes_text(std::chrono::milliseconds span) {
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(span).count();
    if (minutes >= 1) {
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(span).count();
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

} // namespace

std::optional<int> ask_running_desktop(const ChannelRequest& request, CommandOutput& out,
                                       const ChannelLimits& limits, int target_port) {
    auto connection =
        platform::LoopbackSocket::connect(static_cast<std::uint16_t>(target_port), limits.connect);
    if (!connection) {
        return std::nullopt;
    }
    ChannelRequest for_this_library = request;
    for_this_library.library = app_dir();
    if (!connection->send_all(encode_request(for_this_library), limits.connect)) {
        return std::nullopt;
    }
    const auto failed = [&](const std::string& why) {
        out.err(std::string(PROGRAM_TITLE) + ": error: " + why + "\n");
        return 2;
    };
    LineReader reader(*connection);
    bool answered = false; // the desktop took the request: from here on it is the desktop's
    // While a question is open in the desktop's window: since when.
    bool asked = false;
    auto asked_since = std::chrono::steady_clock::now();
    for (;;) {
        auto wait = limits.silence;
        if (asked) {
            const auto question_left = std::chrono::duration_cast<std::chrono::milliseconds>(
                asked_since + limits.question - std::chrono::steady_clock::now());
            wait = std::min(wait, std::max(question_left, 0ms));
        }
        std::string line;
        const auto got = reader.next(line, wait);
        if (asked && std::chrono::steady_clock::now() >= asked_since + limits.question) {
            return failed("no answer in the Tolvane window for " + minutes_text(limits.question) +
                          "; this command stops waiting (the desktop goes on once the question "
                          "is answered)");
        }
        if (got == LineReader::Result::closed) {
            if (!answered) {
                // A version of the program that knows no commands: they run here as before.
                return std::nullopt;
            }
            return failed("the running Tolvane ended before the command was done; its log says "
                          "what it did");
        }
        if (got == LineReader::Result::silent) {
            if (asked && wait < limits.silence) {
                // The wait was the question's rest, and a receive limit may end a little early
                // (Wine's does): the question's own limit says when it is over.
                continue;
            }
            return failed(answered ? "the running Tolvane stopped answering; its log says what "
                                     "it did"
                                   : "the running Tolvane does not answer");
        }
        const auto answer = decode_answer(line);
        if (!answer) {
            continue;
        }
        switch (answer->kind) {
        case ChannelAnswer::Kind::refused:
            // Another user's desktop holds the port: this user's library is not its to change.
            return std::nullopt;
        case ChannelAnswer::Kind::out:
            out.out(answer->text);
            break;
        case ChannelAnswer::Kind::err:
            out.err(answer->text);
            break;
        case ChannelAnswer::Kind::ask:
            asked = !answer->text.empty();
            if (asked) {
                out.err(std::string(PROGRAM_TITLE) + ": waiting for an answer in the Tolvane " +
                        "window: " + answer->text + "\n");
                asked_since = std::chrono::steady_clock::now();
            }
            break;
        case ChannelAnswer::Kind::alive:
            break;
        case ChannelAnswer::Kind::status:
            return answer->status;
        }
        answered = true;
    }
}

} // namespace tolvane
