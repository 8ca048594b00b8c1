// The command-line parser on any arguments (the input cut at every NUL byte).
#include "app/cli_args.h"
#include "fuzz_check.h"

using namespace tolvane;

// Feeds the pieces to the parser and aborts, through FUZZ_CHECK, when an outcome's text does not
// fit its kind.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = fuzz::split(fuzz::as_text(data, size), '\0');
    const ParseOutcome outcome = parse_arguments(args);
    switch (outcome.kind) {
    case ParseOutcome::Kind::help:
        FUZZ_CHECK(outcome.text == help_text());
        break;
    case ParseOutcome::Kind::usage_error:
        FUZZ_CHECK(outcome.text.rfind(usage_line(), 0) == 0);
        // The prefix check alone would pass for a bare usage line, so the message must also run on
        // past it.
        FUZZ_CHECK(outcome.text.size() > usage_line().size());
        break;
    case ParseOutcome::Kind::run:
        FUZZ_CHECK(outcome.text.empty());
        break;
    }
    return 0;
}
