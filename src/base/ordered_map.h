#pragma once
// An insertion-ordered map: iteration follows first insertion, assignment to an existing key
// keeps its place, erasing keeps the order of the others (a key added again after its erasure
// goes to the end). Plans, folder maps and crate listings all use it.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane {

template <typename K, typename V>
class OrderedMap {
    // An erased entry leaves an empty slot behind instead of moving every later entry and its
    // index; the slots are closed up once they are half of all, so erasing many entries one by
    // one (the losers of every case collision) costs no more than erasing them at once.
    struct Slot {
        std::pair<K, V> item;
        bool live = true;
    };

    template <bool Const>
    class Iter {
        using SlotPtr = std::conditional_t<Const, const Slot*, Slot*>;

    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = std::pair<K, V>;
        using difference_type = std::ptrdiff_t;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;

        Iter() = default;
        Iter(SlotPtr at, SlotPtr end) : at_(at), end_(end) { skip_forward(); }
        // A plain iterator passes for a const one.
        template <bool C = Const, typename = std::enable_if_t<C>>
        Iter(const Iter<false>& other) : at_(other.at_), end_(other.end_) {}

        reference operator*() const { return at_->item; }
        pointer operator->() const { return &at_->item; }
        Iter& operator++() {
            ++at_;
            skip_forward();
            return *this;
        }
        Iter operator++(int) {
            Iter before = *this;
            ++*this;
            return before;
        }
        Iter& operator--() {
            do {
                --at_;
            } while (!at_->live);
            return *this;
        }
        Iter operator--(int) {
            Iter before = *this;
            --*this;
            return before;
        }
        friend bool operator==(const Iter& a, const Iter& b) { return a.at_ == b.at_; }
        friend bool operator!=(const Iter& a, const Iter& b) { return a.at_ != b.at_; }

    private:
        friend class Iter<!Const>;
        void skip_forward() {
            while (at_ != end_ && !at_->live) {
                ++at_;
            }
        }
        SlotPtr at_ = nullptr;
        SlotPtr end_ = nullptr;
    };

public:
    using value_type = std::pair<K, V>;
    using iterator = Iter<false>;
    using const_iterator = Iter<true>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<value_type> items) {
        for (const auto& item : items) {
            insert_or_assign(item.first, item.second);
        }
    }

    std::size_t size() const { return slots_.size() - erased_; }
    bool empty() const { return size() == 0; }
    iterator begin() { return {slots_.data(), slots_.data() + slots_.size()}; }
    iterator end() { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }
    const_iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
    const_iterator end() const {
        return {slots_.data() + slots_.size(), slots_.data() + slots_.size()};
    }

    bool contains(const K& key) const { return index_.count(key) != 0; }

    V* find(const K& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &slots_[it->second].item.second;
    }
    const V* find(const K& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &slots_[it->second].item.second;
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
            return slots_[it->second].item.second;
        }
        index_.emplace(key, slots_.size());
        slots_.push_back(Slot{{key, V{}}, true});
        return slots_.back().item.second;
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
        slots_[at] = Slot{{}, false};
        ++erased_;
        while (!slots_.empty() && !slots_.back().live) {
            slots_.pop_back();
            --erased_;
        }
        if (erased_ * 2 > slots_.size()) {
            close_up();
        }
        return true;
    }

    std::vector<K> keys() const {
        std::vector<K> out;
        out.reserve(size());
        for (const auto& item : *this) {
            out.push_back(item.first);
        }
        return out;
    }

    bool operator==(const OrderedMap& other) const {
        return size() == other.size() && std::equal(begin(), end(), other.begin());
    }

private:
    // Moves the live entries together, in order, and points the index at their new places.
    void close_up() {
        std::size_t next = 0;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (!slots_[i].live) {
                continue;
            }
            if (i != next) {
                slots_[next] = std::move(slots_[i]);
                index_.find(slots_[next].item.first)->second = next;
            }
            ++next;
        }
        slots_.resize(next);
        erased_ = 0;
    }

    std::vector<Slot> slots_;
    std::size_t erased_ = 0; // empty slots among slots_
    std::unordered_map<K, std::size_t> index_;
};

} // namespace tolvane
