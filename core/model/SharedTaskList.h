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

// A task list whose records are shared with the lists before and after it: a task that did not
// change between two lists is the same record in both. The records stand in chunks that lists
// share too, so a list made from the one before it (following()) copies only the chunks a change
// touched: a long list's next list costs its change, not its length. Iterates like a vector of
// records.
class SharedTaskList {
    struct Chunk {
        std::vector<SharedTaskRecord> records;
    };
    using ChunkPtr = std::shared_ptr<const Chunk>;

public:
    // The most records a chunk made here holds.
    static constexpr std::size_t chunkRecords = 1024;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = DownloadTaskRecord;
        using difference_type = std::ptrdiff_t;
        using pointer = const DownloadTaskRecord*;
        using reference = const DownloadTaskRecord&;

        const_iterator() = default;
        const_iterator(const SharedTaskList* list, std::size_t index) : list_(list), index_(index) { place(); }

        reference operator*() const { return *shared(); }
        pointer operator->() const { return shared().get(); }
        reference operator[](difference_type n) const { return *(*this + n); }
        // The record's shared pointer.
        const SharedTaskRecord& shared() const {
            return (*list_->chunks_[chunk_]).records[index_ - list_->starts_[chunk_]];
        }
        const_iterator& operator++() {
            ++index_;
            if (index_ >= list_->starts_[chunk_ + 1] && chunk_ + 1 < list_->chunks_.size()) ++chunk_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        const_iterator& operator--() {
            --index_;
            if (index_ < list_->starts_[chunk_]) --chunk_;
            return *this;
        }
        const_iterator operator--(int) {
            const_iterator was = *this;
            --*this;
            return was;
        }
        const_iterator& operator+=(difference_type n) {
            index_ = static_cast<std::size_t>(static_cast<difference_type>(index_) + n);
            place();
            return *this;
        }
        const_iterator& operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

    private:
        void place() {
            if (list_ != nullptr) chunk_ = list_->chunkOf(index_);
        }
        const SharedTaskList* list_ = nullptr;
        std::size_t index_ = 0;
        std::size_t chunk_ = 0;
    };
    using iterator = const_iterator;
    using value_type = DownloadTaskRecord;
    using size_type = std::size_t;

    // The list's shared records by index, like a vector of them. A walk in order costs no search:
    // each look-up starts from the chunk of the one before.
    class Shared {
    public:
        class const_iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = SharedTaskRecord;
            using difference_type = std::ptrdiff_t;
            using pointer = const SharedTaskRecord*;
            using reference = const SharedTaskRecord&;
            const_iterator() = default;
            explicit const_iterator(SharedTaskList::const_iterator at) : at_(at) {}
            reference operator*() const { return at_.shared(); }
            pointer operator->() const { return &at_.shared(); }
            const_iterator& operator++() {
                ++at_;
                return *this;
            }
            const_iterator operator++(int) {
                const_iterator was = *this;
                ++at_;
                return was;
            }
            friend bool operator==(const const_iterator& a, const const_iterator& b) = default;

        private:
            SharedTaskList::const_iterator at_{};
        };

        explicit Shared(const SharedTaskList& list) : list_(&list) {}
        std::size_t size() const { return list_->size(); }
        bool empty() const { return list_->empty(); }
        const SharedTaskRecord& operator[](std::size_t i) const {
            const std::vector<std::size_t>& starts = list_->starts_;
            if (i < starts[chunk_] || i >= starts[chunk_ + 1]) {
                const bool nextChunk =
                    chunk_ + 1 < list_->chunks_.size() && i >= starts[chunk_ + 1] && i < starts[chunk_ + 2];
                chunk_ = nextChunk ? chunk_ + 1 : list_->chunkOf(i);
            }
            return list_->chunks_[chunk_]->records[i - starts[chunk_]];
        }
        const SharedTaskRecord& front() const { return (*this)[0]; }
        const_iterator begin() const { return const_iterator(list_->begin()); }
        const_iterator end() const { return const_iterator(list_->end()); }

    private:
        const SharedTaskList* list_;
        mutable std::size_t chunk_ = 0;
    };

    SharedTaskList() = default;
    explicit SharedTaskList(const std::vector<SharedTaskRecord>& records) { append(records, 0, records.size()); }
    // Plain records (tests, callers with a list of their own) are copied once.
    SharedTaskList(const std::vector<DownloadTaskRecord>& records) {  // NOLINT(google-explicit-constructor)
        std::vector<SharedTaskRecord> shared;
        shared.reserve(records.size());
        for (const DownloadTaskRecord& record : records) shared.push_back(std::make_shared<DownloadTaskRecord>(record));
        append(shared, 0, shared.size());
    }
    SharedTaskList(std::initializer_list<DownloadTaskRecord> records) : SharedTaskList(std::vector(records)) {}

    // `records` as a list, sharing the chunks of `before` that hold the same records: when
    // `records` is `before` with one run of new tasks put in at one place and some tasks given
    // newer records (a batch, a run's report), only the chunks those touch are made anew.
    static SharedTaskList following(const SharedTaskList& before, const std::vector<SharedTaskRecord>& records);

    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    std::size_t size() const { return starts_.back(); }
    bool empty() const { return size() == 0; }
    const DownloadTaskRecord& operator[](std::size_t i) const { return *shared()[i]; }
    const DownloadTaskRecord& front() const { return *shared().front(); }
    const DownloadTaskRecord& back() const { return *shared()[size() - 1]; }

    Shared shared() const { return Shared(*this); }
    // Whether the list holds exactly these records, in this order.
    bool holds(const std::vector<SharedTaskRecord>& records) const;
    // A copy of every record.
    std::vector<DownloadTaskRecord> records() const { return {begin(), end()}; }
    // How many chunks hold the list (what making the next list costs at least).
    std::size_t chunkCount() const { return chunks_.size(); }

    friend bool operator==(const SharedTaskList& a, const SharedTaskList& b) {
        if (a.size() != b.size()) return false;
        const Shared as = a.shared();
        const Shared bs = b.shared();
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (as[i] != bs[i] && !(*as[i] == *bs[i])) return false;
        }
        return true;
    }
    friend bool operator==(const SharedTaskList& a, const std::vector<DownloadTaskRecord>& b) {
        if (a.size() != b.size()) return false;
        std::size_t i = 0;
        for (const DownloadTaskRecord& record : a) {
            if (!(record == b[i++])) return false;
        }
        return true;
    }

private:
    // Adds records[from, to) in new chunks of at most chunkRecords.
    void append(const std::vector<SharedTaskRecord>& records, std::size_t from, std::size_t to);
    void appendChunk(ChunkPtr chunk);
    // The chunk holding index i (the last chunk for i == size()).
    std::size_t chunkOf(std::size_t i) const;

    std::vector<ChunkPtr> chunks_;
    // Where each chunk starts, and one past the last record.
    std::vector<std::size_t> starts_{0};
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
// left or moved, two runs went in). `recordOf(before[i])` gives the record a row of `before` holds;
// `after` holds shared records by index (a vector of them, or SharedTaskList::Shared).
template <typename Before, typename RecordOf, typename After>
std::optional<TaskListSplice> findTaskListSplice(const Before& before, RecordOf recordOf, const After& after) {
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
