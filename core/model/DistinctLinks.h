#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fetchwell {

// Links in the order they were first given, each once. Whether a link is there already is a hash
// lookup, so a list of any length, or one link added to a long list, costs what its own links do.
class DistinctLinks {
public:
    DistinctLinks() = default;
    template <typename Links>
    explicit DistinctLinks(const Links& links) {
        for (const auto& link : links) add(std::string(link));
    }

    // False, and nothing changes, when the link is there already.
    bool add(std::string link) {
        if (!index_.insert(link).second) return false;
        order_.push_back(std::move(link));
        return true;
    }
    bool contains(const std::string& link) const { return index_.contains(link); }
    const std::vector<std::string>& links() const { return order_; }
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    void clear() {
        order_.clear();
        index_.clear();
    }

private:
    std::vector<std::string> order_;
    std::unordered_set<std::string> index_;
};

}  // namespace fetchwell
