#pragma once
// An insertion-ordered map: iteration follows first insertion, assignment to an existing key
// keeps its place, erasing closes the gap. Plans, folder maps and crate listings all use it.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {

template <typename K, typename V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) {
            insert_or_assign(item.first, item.second);
        }
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    bool contains(const K& key) const { return index_.count(key) != 0; }

    V* find(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const V* find(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &items_[it->second].second;
    }
    const V& at(const K& key) const {
        const V* v = find(key);
        if (v == nullptr) {
            throw std::out_of_range("no such key");
        }
        return *v;
    }
    V& at(const K& key) {
        V* v = find(key);
        if (v == nullptr) {
            throw std::out_of_range("no such key");
        }
        return *v;
    }

    // The value under `key`, default-made and appended when the key is new.
    V& operator[](const K& key) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            return items_[it->second].second;
        }
        index_.emplace(key, items_.size());
        items_.emplace_back(key, V{});
        return items_.back().second;
    }

    // Replaces the value in place when the key exists, else appends.
    V& insert_or_assign(const K& key, V value) {
        V& slot = (*this)[key];
        slot = std::move(value);
        return slot;
    }

    bool erase(const K& key) {
        auto it = index_.find(key);
        if (it == index_.end()) {
            return false;
        }
        const std::size_t at = it->second;
        index_.erase(it);
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::size_t i = at; i < items_.size(); ++i) {
            index_[items_[i].first] = i;
        }
        return true;
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(items_.size());
        for (const auto& item : items_) {
            out.push_back(item.first);
        }
        return out;
    }

    bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

private:
    std::vector<value_type> items_;
    std::unordered_map<K, std::size_t> index_;
};

} // namespace tolvane
