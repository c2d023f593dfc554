// The stream every output is made from: intervals in pre-order, each with
// its depth, as the log or a tree text file yields them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace varbo::rec {

struct Interval {
    uint32_t name;           // id in a NameTable
    uint32_t depth;          // 1 for a top-level interval
    double start;
    double end;
    std::string_view extra;  // the display of its extra dictionary; empty for none
    // The clock ticks the values were made from, when known (-1 otherwise).
    int64_t start_ticks = -1;
    int64_t end_ticks = -1;
};

class IntervalSink {
public:
    virtual ~IntervalSink() = default;
    virtual void interval(const Interval &iv) = 0;
};

// Names by id, each stored once.
class NameTable {
public:
    uint32_t intern(std::string_view name) {
        auto found = index_.find(std::string(name));
        if (found != index_.end()) return found->second;
        uint32_t id = static_cast<uint32_t>(names_.size());
        names_.emplace_back(name);
        index_.emplace(names_.back(), id);
        return id;
    }
    // The id of `name`, or -1 when it is not in the table.
    int64_t find(std::string_view name) const {
        auto found = index_.find(std::string(name));
        return found == index_.end() ? -1 : found->second;
    }
    const std::string &operator[](uint32_t id) const { return names_[id]; }
    size_t size() const noexcept { return names_.size(); }
    const std::vector<std::string> &all() const noexcept { return names_; }
    // By id, 1 for the names that start with `prefix`.
    std::vector<uint8_t> starting_with(std::string_view prefix) const {
        std::vector<uint8_t> marks(names_.size());
        for (size_t i = 0; i < names_.size(); ++i) marks[i] = names_[i].rfind(prefix, 0) == 0;
        return marks;
    }

private:
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t> index_;
};

}  // namespace varbo::rec
