#pragma once
// One desktop instance per machine: the first owns a loopback port; a later start sends it
// "show" and exits. An installer replacing the program sends "exit" instead, and the instance
// answers before it ends. A one-shot command typed while the desktop runs is carried out by the
// desktop: the command line sends one request line and prints the answer's lines.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

inline constexpr const char* HOST = "127.0.0.1";

int port();

// ---- one-shot commands over the channel ----

// Where a command's output goes: this process's console, or the connection of the command line
// that asked the running desktop. Texts are whole lines, each ended by "\n".
class CommandOutput {
public:
    virtual ~CommandOutput() = default;
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
};

// The commands the running desktop carries out, by their option's name without the dashes.
enum class ChannelCommand { pause, resume, status, sync_now, dry_run, clean, undo, list_versions };

// One request: a line of the command's name, the application folder of the library it is for,
// and its argument when it has one (the build of "undo"; "clean" for a dry run of a clean
// rebuild), with a blank between each two. A desktop carries out only requests for its own
// library: a start with another application folder runs its commands itself.
struct ChannelRequest {
    ChannelCommand command = ChannelCommand::status;
    std::string argument;
    std::string library;
    bool operator==(const ChannelRequest&) const = default;
};

// One line of an answer: what the command printed ("out", "err"), the question the desktop waits
// on ("ask", its title; empty once none is open), a sign of life while the command runs
// ("alive"), "refused" for a program of another user, and last the exit status.
struct ChannelAnswer {
    enum class Kind { out, err, ask, alive, refused, status };
    Kind kind = Kind::alive;
    std::string text;
    int status = 0;
    bool operator==(const ChannelAnswer&) const = default;
};

// The request and answer lines, each ended by "\n"; texts are escaped so that any text, line
// breaks and blanks included, travels as one word. Decoding takes a line without its "\n" and
// answers nothing for a line that is not one of these.
std::string encode_request(const ChannelRequest& request);
std::optional<ChannelRequest> decode_request(std::string_view line);
std::string encode_answer(const ChannelAnswer& answer);
std::optional<ChannelAnswer> decode_answer(std::string_view line);

// What the desktop gives the channel once it can carry out commands.
struct ChannelCommands {
    // Carries out one request on the caller's thread, printing to `out`; answers the status.
    std::function<int(const ChannelRequest&, CommandOutput&)> run;
    // The title of a question the desktop waits for the user to answer, if one is open.
    std::function<std::optional<std::string>()> open_question;
};

// Where requests for commands wait for the desktop: open while it can carry them out, closed
// while it starts up and once it ends.
class CommandDesk {
public:
    void open(ChannelCommands commands);
    // No new request is taken. Requests being carried out go on: the desktop ends its process
    // without waiting for them.
    void close();
    // Returns once no request is being carried out (before what they use goes away).
    void wait_idle();
    // Carries out `request`, waiting up to `wait_open` for the desk to open; nothing when it did
    // not open in time.
    std::optional<int> carry_out(const ChannelRequest& request, CommandOutput& out,
                                 std::chrono::milliseconds wait_open);
    std::optional<std::string> open_question() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<ChannelCommands> commands_;
    int running_ = 0;
};

// The desk of this process, which the desktop opens.
CommandDesk& command_desk();

// How long the command line waits for the running desktop.
struct ChannelLimits {
    std::chrono::milliseconds connect{2000};
    // For the desktop's first line, and for any line after it: the desktop sends a sign of life
    // every second or two while a command runs.
    std::chrono::milliseconds silence{15000};
    // For an answer to a question in the desktop's window.
    std::chrono::milliseconds question{10 * 60 * 1000};
};

// Asks the desktop that listens on the port to carry out `request`, printing its answer to
// `out`. Its exit status; also 2 when the desktop ended, stopped answering or left a question
// open too long before the command was done. Nothing when no desktop of this user carries it
// out (none listens, it belongs to another user, or it is a version without commands): the
// command then runs in this process.
std::optional<int> ask_running_desktop(const ChannelRequest& request, CommandOutput& out,
                                       const ChannelLimits& limits = {}, int target_port = port());

// ---- the listener ----

// True when this process now listens (on_show runs on the listener's thread for every "show",
// on_exit for an "exit" from a program of the same user, after the answer went out, and
// `commands` takes the command requests of the same user, each on a thread of its own); false
// when another process holds the port and has been asked to show its window. Without on_exit,
// "exit" is ignored as any unknown request is; without a desk, so are command requests.
bool become_primary(std::function<void()> on_show, std::function<void()> on_exit = {},
                    int listen_port = port(), CommandDesk* commands = &command_desk());
// Sends "show" to the instance that listens; false on any failure.
bool notify_primary(int target_port = port());

// What a client's bytes ask of the listener: true for "show" (blanks around it allowed).
bool is_show_request(std::string_view received);
// True for "exit" with blanks around it allowed (a line: the client ends it with a line feed).
bool is_exit_request(std::string_view received);

// The instance's answer to "exit": it ends once this line has gone out.
inline constexpr const char* EXIT_ANSWER = "exiting";

enum class ExitOutcome {
    none_running, // nothing listens on the port
    ended,        // the instance answered and then let go of the port
    still_running // no answer (an older version, another user's instance), or still there
};
// Asks the instance on the port to exit and waits up to `wait_for_end` for it to be gone.
ExitOutcome request_exit(std::chrono::milliseconds wait_for_end, int target_port = port());

} // namespace tolvane
