// The answers of one unicast poll against those of the one before: what
// came and what went, so that polling gives the same add and remove
// replies as a multicast cache does. Keys are compared as given (callers
// pass lower-case name keys or raw record data).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

template <typename Value>
class PollComparison {
public:
    struct Changes {
        std::vector<std::pair<std::string, Value>> added;
        std::vector<std::pair<std::string, Value>> removed;
    };

    // Stores `answers` as the known set and returns the differences.
    Changes Compare(std::map<std::string, Value> answers) {
        Changes changes;
        for (const auto& [key, value] : answers)
            if (known_.find(key) == known_.end()) changes.added.emplace_back(key, value);
        for (const auto& [key, value] : known_)
            if (answers.find(key) == answers.end()) changes.removed.emplace_back(key, value);
        known_ = std::move(answers);
        return changes;
    }
    // Forgets everything; returns what was known, as removals.
    std::vector<std::pair<std::string, Value>> Clear() {
        std::vector<std::pair<std::string, Value>> removed(known_.begin(), known_.end());
        known_.clear();
        return removed;
    }

private:
    std::map<std::string, Value> known_;
};
