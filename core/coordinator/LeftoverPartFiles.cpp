#include "core/coordinator/LeftoverPartFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "core/model/OrphanPartCleaner.h"
#include "core/model/PartFileHold.h"
#include "core/model/PartFileNames.h"
#include "core/model/PartFileOwner.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/FolderWalk.h"
#include "kit/platform/InterruptedWrites.h"
#include "kit/platform/UniqueFd.h"

namespace fetchwell {

namespace fs = std::filesystem;

namespace {

// The resume map a temporary copy of it was being written as: "." + the map's name + ".tmp-" +
// ten letters or digits, as the atomic write names it.
std::optional<std::string> mapOfTemporaryCopy(std::string_view name) {
    constexpr std::string_view tag = ".tmp-";
    constexpr std::size_t randomPart = 10;
    if (name.size() < 1 + tag.size() + randomPart || name.front() != '.') return std::nullopt;
    const std::string_view random = name.substr(name.size() - randomPart);
    for (const char c : random) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return std::nullopt;
    }
    const std::string_view before = name.substr(0, name.size() - randomPart);
    if (!before.ends_with(tag)) return std::nullopt;
    const std::string_view map = before.substr(1, before.size() - 1 - tag.size());
    if (!PartFileNames::isResumeMapName(map)) return std::nullopt;
    return std::string(map);
}

// One writer of the ended-tasks file at a time in this process.
std::mutex& endedTasksMutex() {
    static std::mutex mutex;
    return mutex;
}

// The file's text, read only from the user's own plain file.
std::optional<std::string> readEndedTasksText(const fs::path& file) {
    const zanth::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) {
        return std::nullopt;
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

// The ids in the file's text, oldest first; lines that are no id we write are skipped.
std::vector<std::string> endedTaskLines(std::string_view text) {
    std::vector<std::string> ids;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // An id as a part file's name carries it: the same rule says what is one.
        if (PartFileNames::partNameTaskID(PartFileNames::hiddenPartName(line)) == line) ids.emplace_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return ids;
}

// One task's files in one folder, by the part file's name.
struct TaskFiles {
    bool part = false;
    bool map = false;
    std::vector<std::string> copies;  // the map's temporary copies
};

bool sameFolder(const fs::path& a, const fs::path& b) {
    if (a.lexically_normal() == b.lexically_normal()) return true;
    struct stat first {};
    struct stat second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

struct Removal {
    const fs::path& ownStateFolder;
    const LeftoverPartFiles::Named& named;
    uid_t user;
    std::stop_token stop;
    LeftoverPartFiles::Found found;
    std::set<std::string, std::less<>> ended{};
    std::set<std::pair<dev_t, ino_t>> visited{};
    int removed = 0;
    int kept = 0;

    // Removes `name` in the folder when it is the user's own plain file.
    void removeOwnFile(int folder, const std::string& name) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_uid != user) {
            return;
        }
        if (::unlinkat(folder, name.c_str(), 0) == 0) ++removed;
    }

    void judge(int folder, const std::string& part, const TaskFiles& files) {
        const std::optional<std::string_view> id = PartFileNames::partNameTaskID(part);
        if (!id) return;
        const std::string map = part + std::string(PartFileNames::resumeMapSuffix);
        // Whose: the map says, else a whole copy of it.
        std::optional<fs::path> owner = files.map ? PartFileOwner::readAt(folder, map) : std::nullopt;
        for (std::size_t i = 0; !owner && i < files.copies.size(); ++i) {
            owner = PartFileOwner::readAt(folder, files.copies[i]);
        }
        if (!owner || !sameFolder(*owner, ownStateFolder)) return;
        // A run of any Fetchwell holds its part while it writes it; ours hold our paused tasks'.
        if (PartFileHold::isHeldAt(folder, part)) return;
        if (stop.stop_requested() || named(*id)) return;
        if (found == LeftoverPartFiles::Found::keep) {
            ++kept;
            return;
        }
        // Not ended here: a download of ours the list does not know (a state file from before
        // it was put back) may resume from it; only the user removes it.
        if (!ended.contains(*id)) return;
        // The map last: a part without it would be no one's to remove.
        if (files.part) removeOwnFile(folder, part);
        for (const std::string& copy : files.copies) removeOwnFile(folder, copy);
        if (files.map) removeOwnFile(folder, map);
    }

    // `fd` is the folder's, opened for listing; taken over.
    void walk(int fd, int depth) {
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            ::close(fd);
            return;
        }
        struct stat self {};
        if (::fstat(::dirfd(dir), &self) != 0 || !visited.emplace(self.st_dev, self.st_ino).second) {
            ::closedir(dir);
            return;
        }
        std::map<std::string, TaskFiles> tasks;
        std::vector<std::string> subfolders;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (PartFileNames::isResumeMapName(name)) {
                tasks[name.substr(0, name.size() - PartFileNames::resumeMapSuffix.size())].map = true;
            } else if (PartFileNames::isPartName(name)) {
                tasks[name].part = true;
            } else if (const auto map = mapOfTemporaryCopy(name)) {
                tasks[map->substr(0, map->size() - PartFileNames::resumeMapSuffix.size())].copies.push_back(name);
            } else if (depth < 2 && !name.starts_with(".") &&
                       (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)) {
                subfolders.push_back(name);
            }
        }
        for (const auto& [part, files] : tasks) {
            if (stop.stop_requested()) break;
            judge(::dirfd(dir), part, files);
        }
        for (const std::string& name : subfolders) {
            if (stop.stop_requested()) break;
            const int child = ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) walk(child, depth + 1);
        }
        ::closedir(dir);
    }
};

}  // namespace

void EndedTasks::add(const fs::path& stateFolder, const std::vector<std::string>& taskIDs) {
    if (taskIDs.empty()) return;
    std::string lines;
    for (const std::string& id : taskIDs) lines += id + "\n";
    const fs::path file = stateFolder / fileName;
    std::lock_guard lock(endedTasksMutex());
    try {
        const zanth::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        struct stat info {};
        if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return;
        // Bounded: past twice the ids kept, only the newest kKept are written back.
        constexpr std::size_t lineSize = 37;
        if (static_cast<std::size_t>(info.st_size) + lines.size() > 2 * kKept * lineSize) {
            const std::optional<std::string> text = readEndedTasksText(file);
            std::vector<std::string> ids = endedTaskLines(text.value_or("") + lines);
            if (ids.size() > kKept) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(kKept));
            std::string kept;
            for (const std::string& id : ids) kept += id + "\n";
            // A copy a kill left in an earlier trim would lie there for ever.
            zanth::removeInterruptedWrites(file);
            zanth::writeFileAtomically(file, kept, 0600);
            return;
        }
        std::string_view rest = lines;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
    } catch (...) {
        // Best effort, as said.
    }
}

std::set<std::string, std::less<>> EndedTasks::read(const fs::path& stateFolder) {
    const std::optional<std::string> text = readEndedTasksText(stateFolder / fileName);
    std::set<std::string, std::less<>> ids;
    if (!text) return ids;
    for (std::string& id : endedTaskLines(*text)) ids.insert(std::move(id));
    return ids;
}

int LeftoverPartFiles::removeIn(const std::vector<fs::path>& folders, const fs::path& ownStateFolder,
                                const Named& named, uid_t user, std::stop_token stop, Found found) {
    Removal removal{ownStateFolder, named, user, std::move(stop), found, EndedTasks::read(ownStateFolder)};
    for (const fs::path& folder : folders) {
        if (removal.stop.stop_requested()) break;
        if (folder.empty() || !folder.is_absolute()) continue;
        zanth::FolderWalk reach;
        if (reach.walk(folder.lexically_normal()) != zanth::FolderWalk::Stop::none) continue;
        const int fd = ::openat(reach.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) removal.walk(fd, 0);
    }
    return found == Found::keep ? removal.kept : removal.removed;
}

void LeftoverPartFiles::markUnlisted(std::vector<OrphanPartItem>& items, const fs::path& ownStateFolder) {
    std::optional<std::set<std::string, std::less<>>> ended;
    for (OrphanPartItem& item : items) {
        const std::string name = item.fileURL.filename().string();
        // The map that names the owner, and a whole copy of it when the map itself does not read.
        std::string map;
        std::optional<std::string> copy;
        if (PartFileNames::isResumeMapName(name)) {
            map = name;
        } else if (PartFileNames::isPartName(name)) {
            map = name + std::string(PartFileNames::resumeMapSuffix);
        } else if (auto copied = mapOfTemporaryCopy(name)) {
            map = std::move(*copied);
            copy = name;
        } else {
            continue;
        }
        const std::optional<std::string_view> id = PartFileNames::partNameTaskID(map);
        if (!id) continue;
        const zanth::UniqueFd folder(::open(item.fileURL.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder) continue;
        std::optional<fs::path> owner = PartFileOwner::readAt(folder.get(), map);
        if (!owner && copy) owner = PartFileOwner::readAt(folder.get(), *copy);
        if (!owner || !sameFolder(*owner, ownStateFolder)) continue;
        if (!ended) ended = EndedTasks::read(ownStateFolder);
        item.unlistedDownload = !ended->contains(*id);
    }
}

void LeftoverPartFiles::start(std::vector<fs::path> folders, fs::path ownStateFolder, Named named, Found found,
                              std::function<void(int count)> walked) {
    shared_ = std::make_shared<Shared>();
    shared_->named = std::move(named);
    shared_->walked = std::move(walked);
    try {
        std::thread([shared = shared_, folders = std::move(folders), own = std::move(ownStateFolder), found] {
            // Asked under the lock close() takes: never after it.
            const Named askNamed = [&shared](std::string_view id) {
                std::lock_guard lock(shared->mutex);
                return !shared->named || shared->named(id);
            };
            std::optional<int> count;
            try {
                count = removeIn(folders, own, askNamed, ::getuid(), shared->stop.get_token(), found);
            } catch (...) {
                // Best effort: what stays is looked at again at the next start.
            }
            std::lock_guard lock(shared->mutex);
            if (count && !shared->stop.stop_requested() && shared->named && shared->walked) shared->walked(*count);
            shared->done = true;
            shared->changed.notify_all();
        }).detach();
    } catch (...) {
        std::lock_guard lock(shared_->mutex);
        shared_->done = true;
    }
}

void LeftoverPartFiles::close() {
    if (!shared_) return;
    shared_->stop.request_stop();
    std::lock_guard lock(shared_->mutex);
    shared_->named = nullptr;
    shared_->walked = nullptr;
    shared_->changed.notify_all();
}

bool LeftoverPartFiles::waitUntilDone(std::chrono::milliseconds timeout) {
    if (!shared_) return true;
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [this] { return shared_->done || !shared_->named; });
}

}  // namespace fetchwell
