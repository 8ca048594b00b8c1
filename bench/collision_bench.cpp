// Case-collision resolution over a plan in which every crate name comes twice in different
// letter case, against a plan of as many crates without collisions, in the same run; at two
// sizes, so the growth of the time shows whether it stays linear.
#include "bench_clock.h"
#include "engine/sync/collisions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace tolvane;
using bench::Clock;
using bench::seconds_since;

namespace {

struct Planned {
    WorkingPlan plan;
    FolderMap folders;
};

// Colliding: "House 7" (three tracks) and "house 7" (two tracks), side by side, as a walk of two
// roots would give them. Otherwise every name is distinct.
Planned make_plan(int crates, bool colliding) {
    Planned p;
    for (int i = 0; i < crates; ++i) {
        const bool loser = colliding && i % 2 == 1;
        const std::string name = colliding ? fmt::format("{} {}", loser ? "house" : "House", i / 2)
                                           : fmt::format("House {}", i);
        const std::string folder = fmt::format("/music/{}/{}", loser ? "more" : "main", name);
        FileSet& files = p.plan[name];
        for (int t = 0; t < (loser ? 2 : 3); ++t) {
            files.insert(fmt::format("{}/{:02d} Track.mp3", folder, t));
        }
        p.folders[folder] = name;
    }
    return p;
}

// The best of the rounds; the copy the resolution works on is made outside the clock.
double time_resolution(const Planned& made, std::size_t& left) {
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        Planned p = made;
        Warnings warnings;
        const auto start = Clock::now();
        resolve_case_collisions(p.plan, p.folders, nullptr, &warnings, nullptr);
        best = std::min(best, seconds_since(start));
        left = p.plan.size();
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    int crates = 10000;
    if (argc > 2 && std::string(argv[1]) == "--crates") {
        crates = std::stoi(argv[2]);
    }
    double colliding_s[2] = {}, plain_s[2] = {};
    for (int step = 0; step < 2; ++step) {
        const int n = crates * (step == 0 ? 1 : 4);
        std::size_t left_colliding = 0, left_plain = 0;
        colliding_s[step] = time_resolution(make_plan(n, true), left_colliding);
        plain_s[step] = time_resolution(make_plan(n, false), left_plain);
        if (left_colliding != static_cast<std::size_t>(n / 2) ||
            left_plain != static_cast<std::size_t>(n)) {
            fmt::print(stderr, "wrong resolution: {} and {} crates left of {}\n", left_colliding,
                       left_plain, n);
            return 1;
        }
        fmt::print("{} crates: {} collisions {:.3f} s, no collisions {:.3f} s, ratio {:.2f}\n", n,
                   n / 2, colliding_s[step], plain_s[step], colliding_s[step] / plain_s[step]);
    }
    // The maps the resolution builds grow slower than linearly on any machine (caches), so the
    // growth is judged against that of the plan without collisions.
    const double growth = std::log(colliding_s[1] / colliding_s[0]) / std::log(4.0);
    const double reference_growth = std::log(plain_s[1] / plain_s[0]) / std::log(4.0);
    fmt::print("ratio collisions/none at {} crates: {:.2f} (target at most 3)\n", crates * 4,
               colliding_s[1] / plain_s[1]);
    fmt::print("time exponent, {} to {} crates: {:.2f} with collisions, {:.2f} without (target: "
               "at most 0.25 apart)\n",
               crates, crates * 4, growth, reference_growth);
    return 0;
}
