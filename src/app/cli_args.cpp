/*
 * Turns argument strings into CliOptions with the help of one table, which also yields the usage
 * line and the help text, so an option added there appears in all three. Each entry carries a
 * setter that the parser calls once a name, or an unambiguous prefix of it, has been matched. Help
 * and errors about a single option end the parse at once, while unknown arguments are gathered and
 * reported together at the end.
 */
#include "app/cli_args.h"

#include <algorithm>
#include <cctype>
#include <functional>

namespace tolvane {

namespace {

// The setter receives a value only when optional_value is true and one was given; otherwise it
// gets nullopt.
struct OptionEntry {
    const char* name;
    const char* help;
    bool optional_value;
    std::function<void(CliOptions&, std::optional<std::string>)> set;
};

// Built once and kept until the program ends, so pointers to its entries stay valid. Its order is
// the order of the usage line, the help rows and the names in an ambiguity error. The setter of
// --undo turns a missing value into an empty string, which keeps "given without a build" apart
// from "not given".
const std::vector<OptionEntry>& option_table() {
    static const std::vector<OptionEntry> table = {
        {"--sync-now", "run a single sync then exit", false,
         [](CliOptions& o, auto) { o.sync_now = true; }},
        {"--dry-run", "print the sync plan without writing", false,
         [](CliOptions& o, auto) { o.dry_run = true; }},
        {"--clean", "backup and delete all old crates, then rebuild", false,
         [](CliOptions& o, auto) { o.clean = true; }},
        {"--pause", "pause the autobot", false, [](CliOptions& o, auto) { o.pause = true; }},
        {"--resume", "resume the autobot", false, [](CliOptions& o, auto) { o.resume = true; }},
        {"--status", "print status", false, [](CliOptions& o, auto) { o.status = true; }},
        {"--version", "print version", false, [](CliOptions& o, auto) { o.version = true; }},
        {"--list-versions", "list saved snapshot versions", false,
         [](CliOptions& o, auto) { o.list_versions = true; }},
        {"--undo", "restore the latest snapshot (or a specific build number)", true,
         [](CliOptions& o, std::optional<std::string> v) { o.undo = v.value_or(""); }},
        {"--ui-check", "build the window and exit (smoke test)", false,
         [](CliOptions& o, auto) { o.ui_check = true; }},
        {"--scan-duplicates", "scan crates for duplicate track references and print groups", false,
         [](CliOptions& o, auto) { o.scan_duplicates = true; }},
        {"--deep", "with --scan-duplicates: also compare file contents (reads the files)", false,
         [](CliOptions& o, auto) { o.deep = true; }},
    };
    return table;
}

std::string option_label(const OptionEntry& option) {
    return option.optional_value ? std::string(option.name) + " [BUILD]" : option.name;
}

// A negative number given after an option that takes a value is that value, not an option.
bool looks_like_negative_number(const std::string& arg) {
    // A lone "-" is too short to be a number.
    if (arg.size() < 2 || arg[0] != '-') {
        return false;
    }
    bool digit = false;
    bool dot = false;
    for (size_t i = 1; i < arg.size(); ++i) {
        // The cast matters for non-ASCII bytes: isdigit is undefined for a negative char.
        if (std::isdigit(static_cast<unsigned char>(arg[i]))) {
            digit = true;
        } else if (arg[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    // At least one digit is required: "-3" and "-.5" pass, "-." does not, and "-1.2.3" has already
    // failed at its second dot.
    return digit;
}

// The result points at the caller's help entry and into the table, so the entry passed in must
// outlive it.
std::vector<const OptionEntry*> all_options(const OptionEntry& help) {
    std::vector<const OptionEntry*> out{&help};
    for (const auto& option : option_table()) {
        out.push_back(&option);
    }
    return out;
}

ParseOutcome usage_error(const std::string& message) {
    ParseOutcome out;
    out.kind = ParseOutcome::Kind::usage_error;
    out.text = usage_line() + std::string(PROGRAM_TITLE) + ": error: " + message + "\n";
    return out;
}

} // namespace

std::string usage_line() {
    std::string line = std::string("usage: ") + PROGRAM_TITLE + " [-h]";
    for (const auto& option : option_table()) {
        line += " [" + option_label(option) + "]";
    }
    return line + "\n";
}

std::string help_text() {
    // The width is that of the longest label, "--scan-duplicates" with 17 characters; a label of
    // 10 such as "-h, --help" is then followed by 9 spaces.
    size_t width = std::string("-h, --help").size();
    for (const auto& option : option_table()) {
        width = std::max(width, option_label(option).size());
    }
    // The label must be one that was measured above: a longer one would wrap the unsigned
    // subtraction round to a huge count.
    auto row = [&](const std::string& label, const std::string& help) {
        return "  " + label + std::string(width - label.size() + 2, ' ') + help + "\n";
    };
    std::string text = usage_line() + "\n" + PROGRAM_DESCRIPTION + "\n\noptions:\n";
    text += row("-h, --help", "show this help message and exit");
    for (const auto& option : option_table()) {
        text += row(option_label(option), option.help);
    }
    return text;
}

ParseOutcome parse_arguments(const std::vector<std::string>& args) {
    ParseOutcome out;
    std::vector<std::string> unrecognised;
    // An index is used because an option may also consume the argument after it.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            out.kind = ParseOutcome::Kind::help;
            out.text = help_text();
            return out;
        }
        // Arguments such as "-x", "file" or a bare "--" are set aside, so a later --help still
        // wins. The bare "--" must not go further, as it is a prefix of every option.
        if (arg.rfind("--", 0) != 0 || arg == "--") {
            unrecognised.push_back(arg);
            continue;
        }
        const auto eq = arg.find('=');
        // Without "=" this takes the whole argument. "--undo=12" splits into "--undo" and "12",
        // and "--undo=" gives a value that is present but empty.
        const std::string name = arg.substr(0, eq);
        std::optional<std::string> inline_value;
        if (eq != std::string::npos) {
            inline_value = arg.substr(eq + 1);
        }
        // An exact name wins; otherwise a prefix must pick out exactly one option.
        static const OptionEntry help_option{"--help", "", false, nullptr};
        std::vector<const OptionEntry*> matches;
        for (const OptionEntry* option : all_options(help_option)) {
            if (name == option->name) {
                // Replaces prefix matches collected so far, so an exact name is never ambiguous.
                matches = {option};
                break;
            }
            // "--un" picks --undo alone, while "--u" also fits --ui-check and is refused below.
            if (std::string_view(option->name).rfind(name, 0) == 0) {
                matches.push_back(option);
            }
        }
        if (matches.empty()) {
            unrecognised.push_back(arg);
            continue;
        }
        if (matches.size() > 1) {
            std::string names;
            for (const auto* m : matches) {
                names += (names.empty() ? "" : ", ") + std::string(m->name);
            }
            return usage_error("ambiguous option: " + name + " could match " + names);
        }
        // Catches shortened forms such as "--he". It must come before the setter call, because the
        // help entry has none.
        if (matches.front() == &help_option) {
            out.kind = ParseOutcome::Kind::help;
            out.text = help_text();
            return out;
        }
        const OptionEntry& option = *matches.front();
        if (!option.optional_value) {
            // A flag takes no value, so "--status=1" is an error.
            if (inline_value) {
                return usage_error("argument " + std::string(option.name) +
                                   ": ignored explicit argument '" + *inline_value + "'");
            }
            option.set(out.options, std::nullopt);
            continue;
        }
        // The next argument is taken as the value only if none came with "=" and it does not look
        // like an option: "--undo 12" takes 12, "--undo --status" leaves --status for the next
        // round.
        if (!inline_value && i + 1 < args.size() &&
            (args[i + 1].empty() || args[i + 1][0] != '-' ||
             looks_like_negative_number(args[i + 1]))) {
            inline_value = args[++i];
        }
        option.set(out.options, inline_value);
    }
    if (!unrecognised.empty()) {
        std::string list;
        for (const auto& a : unrecognised) {
            list += (list.empty() ? "" : " ") + a;
        }
        return usage_error("unrecognized arguments: " + list);
    }
    // Checked after the loop, so --deep may stand before or after --scan-duplicates.
    if (out.options.deep && !out.options.scan_duplicates) {
        return usage_error("argument --deep: only with --scan-duplicates");
    }
    // No arguments at all also end here, with the kind still run and no option set: a plain start.
    return out;
}

} // namespace tolvane
