#include "base/ordered_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

using Map = OrderedMap<std::string, int>;
using Items = std::vector<std::pair<std::string, int>>;

Items items(const Map& m) {
    return Items(m.begin(), m.end());
}

TEST(OrderedMap, ErasingKeepsTheOrderAndAKeyAddedAgainGoesLast) {
    Map m{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
    EXPECT_TRUE(m.erase("b"));
    EXPECT_FALSE(m.erase("b"));
    EXPECT_EQ(items(m), (Items{{"a", 1}, {"c", 3}, {"d", 4}}));
    EXPECT_EQ(m.size(), 3u);
    EXPECT_FALSE(m.contains("b"));
    EXPECT_EQ(m.find("b"), nullptr);
    EXPECT_THROW(m.at("b"), std::out_of_range);
    m["b"] = 5;
    m.insert_or_assign("c", 6); // in place
    EXPECT_EQ(items(m), (Items{{"a", 1}, {"c", 6}, {"d", 4}, {"b", 5}}));
    EXPECT_EQ(m.keys(), (std::vector<std::string>{"a", "c", "d", "b"}));
    // Backwards over a gap, and a plain iterator taken as a const one.
    m.erase("d");
    Map::const_iterator last = --m.end();
    EXPECT_EQ(last->first, "b");
    EXPECT_EQ((--last)->first, "c");
    EXPECT_EQ((--last)->first, "a");
    EXPECT_EQ(last, m.begin());
    // Erased places do not count in a comparison.
    EXPECT_EQ(m, (Map{{"a", 1}, {"c", 6}, {"b", 5}}));
    EXPECT_FALSE(m == (Map{{"a", 1}, {"b", 5}, {"c", 6}}));
    m.erase("a");
    m.erase("c");
    m.erase("b");
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
}

// Many erasures among insertions and assignments, checked step by step against a plain list:
// the order, the lookups and the size stay right through every closing-up of erased places.
TEST(OrderedMap, ManyErasuresAgreeWithAPlainList) {
    std::mt19937 random(7);
    Map m;
    Items model;
    auto in_model = [&](const std::string& key) {
        return std::find_if(model.begin(), model.end(),
                            [&](const auto& item) { return item.first == key; });
    };
    for (int step = 0; step < 20000; ++step) {
        const std::string key = "k" + std::to_string(random() % 500);
        const int value = static_cast<int>(random() % 1000);
        const auto found = in_model(key);
        if (random() % 3 == 0) {
            EXPECT_EQ(m.erase(key), found != model.end());
            if (found != model.end()) {
                model.erase(found);
            }
        } else {
            m.insert_or_assign(key, value);
            if (found != model.end()) {
                found->second = value;
            } else {
                model.emplace_back(key, value);
            }
        }
        if (step % 97 == 0) {
            ASSERT_EQ(items(m), model) << "step " << step;
            ASSERT_EQ(m.size(), model.size());
            for (const auto& [k, v] : model) {
                ASSERT_NE(m.find(k), nullptr) << k;
                ASSERT_EQ(*m.find(k), v) << k;
            }
        }
    }
    EXPECT_EQ(items(m), model);
}

} // namespace
} // namespace tolvane
