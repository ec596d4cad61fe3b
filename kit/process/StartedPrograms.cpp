#include "kit/process/StartedPrograms.h"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <dirent.h>
#include <iterator>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kit/platform/FileIO.h"

namespace fs = std::filesystem;

namespace zanth::StartedPrograms {
namespace {

// The registers below are never destroyed: a run on a detached thread (a suite tool, say) records
// its program's end while the process may be exiting, after static objects are gone.
std::mutex& startedLock() {
    static auto& mutex = *new std::mutex;
    return mutex;
}

std::set<pid_t>& startedPids() {
    static auto& pids = *new std::set<pid_t>;
    return pids;
}

// Starts under way, by ticket, and the last ticket given; guarded by startedLock.
std::set<std::uint64_t>& startsUnderWay() {
    static auto& tickets = *new std::set<std::uint64_t>;
    return tickets;
}
std::uint64_t lastTicket = 0;

std::condition_variable& startEnded() {
    static auto& ended = *new std::condition_variable;
    return ended;
}

void endStart(std::uint64_t ticket) {
    startsUnderWay().erase(ticket);
    startEnded().notify_all();
}

std::optional<pid_t> pidNamed(std::string_view name) {
    pid_t pid = 0;
    const auto result = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (name.empty() || result.ec != std::errc{} || result.ptr != name.data() + name.size()) return std::nullopt;
    return pid;
}

struct Lineage {
    pid_t parent = 0;
    pid_t session = 0;
};

// "pid (name) state ppid pgrp session ...": the name may hold spaces and parentheses.
std::optional<Lineage> lineageOf(const fs::path& process) {
    const std::optional<std::string> stat = readFileIfPresent(process / "stat");
    if (!stat) return std::nullopt;
    const auto close = stat->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    long fields[4] = {};
    int read = 0;
    for (int index = 0; index < 5 && !rest.empty(); ++index) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = std::min(rest.find(' '), rest.size());
        if (index > 0) {
            (void)std::from_chars(rest.data(), rest.data() + end, fields[index - 1]);
            ++read;
        }
        rest.remove_prefix(end);
    }
    if (read < 3) return std::nullopt;
    return Lineage{static_cast<pid_t>(fields[0]), static_cast<pid_t>(fields[2])};
}

// Whether a process has ended: gone, or a zombie, which holds no descriptors.
bool hasEnded(const fs::path& process) {
    const std::optional<std::string> stat = readFileIfPresent(process / "stat");
    if (!stat) return true;
    const auto close = stat->rfind(')');
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z' ||
           (*stat)[close + 2] == 'X';
}

enum class Descriptors { holdIt, holdItNot, unreadable };

Descriptors descriptorsIn(const fs::path& folder, const std::string& socketLink) {
    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entries->path(), linkError).native() == socketLink && !linkError)
            return Descriptors::holdIt;
    }
    if (!ec || ec == std::errc::no_such_file_or_directory) return Descriptors::holdItNot;
    return Descriptors::unreadable;
}

// A process whose descriptors cannot be read (it made itself undumpable) counts as holding the
// socket; one that has ended holds nothing. A process whose first thread ended shows as a zombie
// while its other threads run on with its descriptors: those are looked at through the threads.
bool holdsSocket(const fs::path& process, const std::string& socketLink) {
    const Descriptors whole = descriptorsIn(process / "fd", socketLink);
    if (whole == Descriptors::holdIt) return true;
    if (!hasEnded(process)) return whole == Descriptors::unreadable;
    std::error_code ec;
    const std::string leader = process.filename().string();
    for (fs::directory_iterator threads(process / "task", ec); !ec && threads != fs::directory_iterator();
         threads.increment(ec)) {
        if (threads->path().filename() == leader) continue;
        if (descriptorsIn(threads->path() / "fd", socketLink) != Descriptors::holdItNot) return true;
    }
    return false;
}

// Who descends from whom, kept between connections: a process's line is read once, when its
// folder first shows up. A folder's inode number changes when its pid is taken by a new
// process, so a reused pid is read again. Listing the folder is all a connection costs then.
class ProcessTable {
public:
    std::map<pid_t, Lineage> refreshed(const fs::path& processes) {
        std::lock_guard guard(lock_);
        if (processes != root_) {
            known_.clear();
            newest_.reset();
            root_ = processes;
        }
        // No process was made since the last listing (the newest pid is the same), so none can
        // have joined a started program's tree, and none took a pid listed: the table stands.
        // One that ended since holds nothing any more.
        const std::optional<std::string> newest = newestPid(processes);
        if (newest && newest == newest_) return table();
        newest_ = newest;
        std::map<pid_t, Known> now;
        if (DIR* folder = ::opendir(processes.c_str())) {
            while (const dirent* entry = ::readdir(folder)) {
                const auto pid = pidNamed(entry->d_name);
                if (!pid) continue;
                const auto found = known_.find(*pid);
                if (found != known_.end() && found->second.inode == entry->d_ino) {
                    now.emplace(*pid, found->second);
                } else if (const auto lineage = lineageOf(processes / entry->d_name)) {
                    now.emplace(*pid, Known{entry->d_ino, *lineage});
                }
            }
            ::closedir(folder);
        }
        known_ = std::move(now);
        return table();
    }

private:
    // The last field of "loadavg": the pid most recently given out.
    static std::optional<std::string> newestPid(const fs::path& processes) {
        std::optional<std::string> text = readFileIfPresent(processes / "loadavg");
        if (!text) return std::nullopt;
        while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
        const auto space = text->rfind(' ');
        if (space == std::string::npos) return std::nullopt;
        return text->substr(space + 1);
    }

    std::map<pid_t, Lineage> table() const {
        std::map<pid_t, Lineage> out;
        for (const auto& [pid, known] : known_) out.emplace(pid, known.lineage);
        return out;
    }

    struct Known {
        ino_t inode = 0;
        Lineage lineage;
    };
    std::mutex lock_;
    fs::path root_;
    std::optional<std::string> newest_;
    std::map<pid_t, Known> known_;
};

ProcessTable& processTable() {
    static auto& table = *new ProcessTable;
    return table;
}

constexpr std::size_t kMostProcessesInATree = 4096;

// The processes `pid` started that still run, from its threads' lists; none for a process that
// has ended, and nothing at all where the kernel keeps no such lists.
std::optional<std::vector<pid_t>> childrenOf(const fs::path& processes, pid_t pid) {
    const fs::path tasks = processes / std::to_string(pid) / "task";
    DIR* folder = ::opendir(tasks.c_str());
    if (!folder) return std::vector<pid_t>{};
    std::vector<pid_t> children;
    bool threads = false;
    bool listed = false;
    while (const dirent* entry = ::readdir(folder)) {
        if (!pidNamed(entry->d_name)) continue;
        threads = true;
        const std::optional<std::string> list = readFileIfPresent(tasks / entry->d_name / "children");
        if (!list) continue;
        listed = true;
        std::string_view rest(*list);
        while (!rest.empty()) {
            const auto start = rest.find_first_not_of(" \n");
            if (start == std::string_view::npos) break;
            rest.remove_prefix(start);
            const auto end = std::min(rest.find_first_of(" \n"), rest.size());
            if (const auto child = pidNamed(rest.substr(0, end))) children.push_back(*child);
            rest.remove_prefix(end);
        }
    }
    ::closedir(folder);
    if (threads && !listed) return std::nullopt;
    return children;
}

// `roots` and all they started that still runs; none where the kernel keeps no lists of children
// or the tree is larger than any a tool makes.
std::optional<std::set<pid_t>> treeOf(const fs::path& processes, const std::set<pid_t>& roots) {
    std::set<pid_t> tree;
    std::vector<pid_t> pending(roots.begin(), roots.end());
    while (!pending.empty()) {
        if (tree.size() >= kMostProcessesInATree) return std::nullopt;
        const pid_t pid = pending.back();
        pending.pop_back();
        if (!tree.insert(pid).second) continue;
        const std::optional<std::vector<pid_t>> children = childrenOf(processes, pid);
        if (!children) return std::nullopt;
        pending.insert(pending.end(), children->begin(), children->end());
    }
    return tree;
}

// Where the kernel keeps no lists of children: who descends from whom, from the listing of all
// processes, and the members of a started program's session whose parent has ended.
bool heldInTheListing(const fs::path& processes, const std::set<pid_t>& roots, const std::string& socketLink) {
    const std::map<pid_t, Lineage> table = processTable().refreshed(processes);
    // A program that left its session (setsid) is still a descendant; one whose parent exited
    // (a daemon) still belongs to the session it was started in.
    auto started = [&](pid_t pid) {
        for (int depth = 0; depth < 64 && pid > 1; ++depth) {
            if (roots.contains(pid)) return true;
            const auto it = table.find(pid);
            if (it == table.end()) return false;
            if (roots.contains(it->second.session)) return true;
            pid = it->second.parent;
        }
        return false;
    };
    for (const auto& [pid, lineage] : table) {
        if (started(pid) && holdsSocket(processes / std::to_string(pid), socketLink)) return true;
    }
    return false;
}

}  // namespace

std::vector<pid_t> descendantsOf(pid_t pid) {
    const std::optional<std::set<pid_t>> tree = treeOf("/proc", {pid});
    std::vector<pid_t> descendants;
    if (tree)
        std::copy_if(tree->begin(), tree->end(), std::back_inserter(descendants), [pid](pid_t p) { return p != pid; });
    return descendants;
}

void add(pid_t pid) {
    std::lock_guard guard(startedLock());
    startedPids().insert(pid);
}

void remove(pid_t pid) {
    std::lock_guard guard(startedLock());
    startedPids().erase(pid);
}

Start::Start() {
    std::lock_guard guard(startedLock());
    ticket_ = ++lastTicket;
    startsUnderWay().insert(ticket_);
}

Start::~Start() {
    if (!open_) return;
    std::lock_guard guard(startedLock());
    endStart(ticket_);
}

void Start::recorded(pid_t pid) {
    std::lock_guard guard(startedLock());
    startedPids().insert(pid);
    endStart(ticket_);
    open_ = false;
}

bool anyRunning() {
    std::lock_guard guard(startedLock());
    return !startedPids().empty() || !startsUnderWay().empty();
}

bool holdSocket(std::uint64_t inode) { return holdSocketIn("/proc", inode); }

bool holdSocketIn(const fs::path& processes, std::uint64_t inode) {
    std::set<pid_t> roots;
    {
        // A start is brief (a fork and an exec); the socket may be its program's.
        std::unique_lock guard(startedLock());
        const std::uint64_t begunBefore = lastTicket;
        startEnded().wait(
            guard, [begunBefore] { return startsUnderWay().empty() || *startsUnderWay().begin() > begunBefore; });
        roots = startedPids();
    }
    if (roots.empty() || inode == 0) return false;
    const std::string socketLink = "socket:[" + std::to_string(inode) + "]";

    // A started program adopts its descendants' orphans, so its tree holds all it started.
    const std::optional<std::set<pid_t>> tree = treeOf(processes, roots);
    if (!tree) return heldInTheListing(processes, roots, socketLink);
    for (const pid_t pid : *tree) {
        if (holdsSocket(processes / std::to_string(pid), socketLink)) return true;
    }
    return false;
}

}  // namespace zanth::StartedPrograms
