// Both path algebras on any text: the input is one path, and also two (cut at its first NUL) for
// the functions that take two. Normalising is idempotent; nothing crashes.
#include "base/paths.h"
#include "fuzz_check.h"

using namespace tolvane;

namespace {

void exercise(const paths::PathRules& rules, const std::string& a, const std::string& b) {
    // On Windows a ':' past the drive is in no file name; paths holding one are held only to
    // not crashing and to idempotence ("x\\..\\C:" may well become "C:").
    const bool colon_inside = rules.windows() && a.find(':', 2) != std::string::npos;
    const std::string n = rules.normalize(a);
    FUZZ_CHECK(rules.normalize(n) == n);
    if (!colon_inside) {
        FUZZ_CHECK(rules.is_absolute(n) == rules.is_absolute(a));
    }

    (void)rules.parent(a);
    (void)rules.root(a);
    (void)rules.last_component(a);
    (void)rules.join(a, b);
    (void)rules.same_drive(a, b);
    // A relative path is never taken for an absolute one.
    const auto rel = rules.relative(a, b);
    if (rel && rules.is_absolute(a) && rules.is_absolute(b) && !colon_inside) {
        FUZZ_CHECK(!rules.is_absolute(*rel));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const auto cut = bytes.find('\0');
    const std::string a(bytes.substr(0, cut));
    const std::string b(cut == std::string_view::npos ? std::string_view() : bytes.substr(cut + 1));
    exercise(paths::win, a, b);
    exercise(paths::posix, a, b);
    (void)paths::is_valid_file_name(a);
    return 0;
}
