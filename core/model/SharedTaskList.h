#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/model/DownloadTaskRecord.h"

namespace fetchwell {

// One task's record, never changed once shared: a change makes a new record.
using SharedTaskRecord = std::shared_ptr<const DownloadTaskRecord>;

// A task list whose records are shared with the lists before and after it: making a list copies
// pointers, and a task that did not change between two lists is the same record in both.
// Iterates like a vector of records.
class SharedTaskList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = DownloadTaskRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const DownloadTaskRecord*;
        using reference = const DownloadTaskRecord&;

        const_iterator() = default;
        explicit const_iterator(std::vector<SharedTaskRecord>::const_iterator at) : at_(at) {}

        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type n) const { return *at_[n]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() {
            --at_;
            return *this;
        }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type n) {
            at_ += n;
            return *this;
        }
        const_iterator& operator-=(difference_type n) {
            at_ -= n;
            return *this;
        }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) = default;
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) = default;

    private:
        std::vector<SharedTaskRecord>::const_iterator at_{};
    };
    using iterator = const_iterator;
    using value_type = DownloadTaskRecord;
    using size_type = std::size_t;

    SharedTaskList() = default;
    explicit SharedTaskList(std::vector<SharedTaskRecord> records) : records_(std::move(records)) {}
    // Plain records (tests, callers with a list of their own) are copied once.
    SharedTaskList(const std::vector<DownloadTaskRecord>& records) {  // NOLINT(google-explicit-constructor)
        records_.reserve(records.size());
        for (const DownloadTaskRecord& record : records)
            records_.push_back(std::make_shared<DownloadTaskRecord>(record));
    }
    SharedTaskList(std::initializer_list<DownloadTaskRecord> records) : SharedTaskList(std::vector(records)) {}

    const_iterator begin() const { return const_iterator(records_.begin()); }
    const_iterator end() const { return const_iterator(records_.end()); }
    std::size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const DownloadTaskRecord& operator[](std::size_t i) const { return *records_[i]; }
    const DownloadTaskRecord& front() const { return *records_.front(); }
    const DownloadTaskRecord& back() const { return *records_.back(); }

    const std::vector<SharedTaskRecord>& shared() const { return records_; }
    // A copy of every record.
    std::vector<DownloadTaskRecord> records() const { return {begin(), end()}; }

    friend bool operator==(const SharedTaskList& a, const SharedTaskList& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a.records_[i] != b.records_[i] && !(*a.records_[i] == *b.records_[i])) return false;
        }
        return true;
    }
    friend bool operator==(const SharedTaskList& a, const std::vector<DownloadTaskRecord>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) return false;
        }
        return true;
    }

private:
    std::vector<SharedTaskRecord> records_;
};

// How a list of records differs from the one before it when one run of new tasks went in at one
// place and some tasks got a newer record where they stand: what a batch of a list or a run's
// report changes. Found with one walk of pointers (a record that did not change is the same
// record in both lists), so a long list costs no hashing and the change costs its own size.
struct TaskListSplice {
    // Where the new run starts and how many records it holds, in the newer list.
    std::size_t at = 0;
    std::size_t inserted = 0;
    // Indexes in the newer list, outside the run, whose task has a newer record.
    std::vector<std::size_t> replaced{};
};

// The splice that turns `before` into `after`, or none when they differ in another way (a task
// left or moved, two runs went in). `recordOf(before[i])` gives the record a row of `before` holds.
template <typename Before, typename RecordOf>
std::optional<TaskListSplice> findTaskListSplice(const Before& before, RecordOf recordOf,
                                                 const std::vector<SharedTaskRecord>& after) {
    if (after.size() < before.size()) return std::nullopt;
    TaskListSplice splice;
    splice.inserted = after.size() - before.size();
    // False: another task stands there.
    const auto same = [&](std::size_t old, std::size_t now) {
        const SharedTaskRecord& was = recordOf(before[old]);
        const SharedTaskRecord& is = after[now];
        if (was == is) return true;
        if (!was || !is || was->id != is->id) return false;
        splice.replaced.push_back(now);
        return true;
    };
    std::size_t i = 0;
    while (i < before.size() && same(i, i)) ++i;
    splice.at = i;
    if (i < before.size() && splice.inserted == 0) return std::nullopt;
    for (; i < before.size(); ++i) {
        if (!same(i, i + splice.inserted)) return std::nullopt;
    }
    for (std::size_t k = splice.at; k < splice.at + splice.inserted; ++k) {
        if (!after[k]) return std::nullopt;
    }
    return splice;
}

}  // namespace fetchwell
