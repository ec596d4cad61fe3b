#include "core/model/SharedTaskList.h"

#include <algorithm>

namespace fetchwell {

namespace {

const SharedTaskRecord& itself(const SharedTaskRecord& record) { return record; }

}  // namespace

SharedTaskList SharedTaskList::following(const SharedTaskList& before, const std::vector<SharedTaskRecord>& records) {
    const std::optional<TaskListSplice> splice = findTaskListSplice(before.shared(), itself, records);
    if (!splice) return SharedTaskList(records);
    // A chunk holding a task that got a newer record is made anew; so is the one the new run
    // splits.
    std::vector<bool> touched(before.chunks_.size(), false);
    for (const std::size_t i : splice->replaced) {
        touched[before.chunkOf(i < splice->at ? i : i - splice->inserted)] = true;
    }
    SharedTaskList list;
    list.chunks_.reserve(before.chunks_.size() + 2);
    list.starts_.reserve(before.chunks_.size() + 3);
    // The first record of `records` not placed yet: what lies between two shared chunks (the new
    // run, the records of chunks made anew) goes in new chunks.
    std::size_t next = 0;
    for (std::size_t c = 0; c < before.chunks_.size(); ++c) {
        const std::size_t from = before.starts_[c];
        const std::size_t to = before.starts_[c + 1];
        if (touched[c] || (from < splice->at && to > splice->at)) continue;
        const std::size_t at = from >= splice->at ? from + splice->inserted : from;
        list.append(records, next, at);
        list.appendChunk(before.chunks_[c]);
        next = at + (to - from);
    }
    list.append(records, next, records.size());
    return list;
}

bool SharedTaskList::holds(const std::vector<SharedTaskRecord>& records) const {
    if (records.size() != size()) return false;
    std::size_t i = 0;
    for (const ChunkPtr& chunk : chunks_) {
        for (const SharedTaskRecord& record : chunk->records) {
            if (record != records[i++]) return false;
        }
    }
    return true;
}

void SharedTaskList::append(const std::vector<SharedTaskRecord>& records, std::size_t from, std::size_t to) {
    while (from < to) {
        const std::size_t end = std::min(to, from + chunkRecords);
        auto chunk = std::make_shared<Chunk>();
        chunk->records.assign(records.begin() + static_cast<std::ptrdiff_t>(from),
                              records.begin() + static_cast<std::ptrdiff_t>(end));
        appendChunk(std::move(chunk));
        from = end;
    }
}

void SharedTaskList::appendChunk(ChunkPtr chunk) {
    // Two small chunks side by side become one: lists made batch after batch of a few tasks keep
    // few chunks, and copying one costs at most half a chunk's records.
    constexpr std::size_t half = chunkRecords / 2;
    if (!chunks_.empty() && chunks_.back()->records.size() < half && chunk->records.size() < half) {
        auto merged = std::make_shared<Chunk>();
        merged->records.reserve(chunks_.back()->records.size() + chunk->records.size());
        merged->records.insert(merged->records.end(), chunks_.back()->records.begin(), chunks_.back()->records.end());
        merged->records.insert(merged->records.end(), chunk->records.begin(), chunk->records.end());
        starts_.back() += chunk->records.size();
        chunks_.back() = std::move(merged);
        return;
    }
    starts_.push_back(starts_.back() + chunk->records.size());
    chunks_.push_back(std::move(chunk));
}

std::size_t SharedTaskList::chunkOf(std::size_t i) const {
    if (chunks_.empty()) return 0;
    const auto after = std::upper_bound(starts_.begin(), starts_.end() - 1, i);
    const auto chunk = static_cast<std::size_t>(after - starts_.begin()) - 1;
    return std::min(chunk, chunks_.size() - 1);
}

}  // namespace fetchwell
