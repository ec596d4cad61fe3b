#include "core/http/FinishedFilePlacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>

#include "core/http/FilePlacement.h"
#include "core/model/SmartFolderRouter.h"

namespace fs = std::filesystem;

namespace fetchwell::FinishedFilePlacement {

zanth::UniqueFd openReusableFile(const DestinationFolder::HeldFolder& folder, const fs::path& name) {
    zanth::UniqueFd file(::openat(folder.fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file && ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()) return file;
    if (!file && errno == ENOENT) return {};
    // Named in its folder, so the fault can say where (the held path reads as the folder's own name).
    throw fs::filesystem_error("destination is taken", folder.heldPath() / name,
                               std::make_error_code(std::errc::file_exists));
}

namespace {

// Placements of one name in one folder under "overwrite" or "skip" take turns: the look at the
// name, the claim told to the task's record and the move are one step. So the last placement told
// is the last on disk, none finds the name free and then taken by a file placed a moment later,
// and none claims a name its move then fails at. ("Rename with a number" moves onto names of
// their own, told to each task.)
class NameTurns {
public:
    using Key = std::tuple<dev_t, ino_t, std::string>;

    class Turn {
    public:
        Turn(NameTurns& turns, Key key) : turns_(turns), key_(std::move(key)) {}
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn() {
            std::lock_guard lock(turns_.mutex_);
            turns_.busy_.erase(key_);
            turns_.freed_.notify_all();
        }

    private:
        NameTurns& turns_;
        Key key_;
    };

    std::unique_ptr<Turn> take(Key key, const std::function<void()>& waits) {
        std::unique_lock lock(mutex_);
        if (busy_.contains(key) && waits) {
            lock.unlock();
            waits();
            lock.lock();
        }
        freed_.wait(lock, [&] { return !busy_.contains(key); });
        busy_.insert(key);
        return std::make_unique<Turn>(*this, std::move(key));
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::set<Key> busy_;
};

std::unique_ptr<NameTurns::Turn> nameTurn(const DestinationFolder::HeldFolder& held, const std::string& name,
                                          const Naming& naming) {
    if (naming.policy == FileConflictPolicy::renameWithNumber) return nullptr;
    static NameTurns turns;
    struct stat folder {};
    if (::fstat(held.fd.get(), &folder) != 0) return nullptr;
    return turns.take({folder.st_dev, folder.st_ino, name}, naming.waitsForTurn);
}

Placed placeInHeldFolder(const fs::path& source, const DestinationFolder::HeldFolder& held, const fs::path& shown,
                         const std::string& name, const Naming& naming) {
    const auto turn = nameTurn(held, name, naming);
    // Into the folder held since it was checked, whatever its name leads to now.
    const fs::path into = held.heldPath();
    // A file there under the name spelt in another composition is the one kept or replaced.
    const bool skipping = naming.policy == FileConflictPolicy::skipIfExists;
    const bool keepsOrReplaces = skipping || naming.policy == FileConflictPolicy::overwrite;
    const std::string present = keepsOrReplaces ? SmartFolderRouter::existingNameLike(into, name).value_or(name) : name;
    // "Skip" moves onto the name as it stands, so a file there under either spelling fails the move.
    const fs::path candidate = shown / (skipping ? present : name);
    std::error_code ec;
    const auto existing = fs::symlink_status(into / present, ec);
    const bool taken = !ec && fs::exists(existing);
    // Looked at once: nothing writes the finished source any more.
    const std::optional<PlacedFileStamp> stamp = naming.beforeMove ? PlacedFileStamp::ofPath(source) : std::nullopt;
    auto beforeMove = [&](const fs::path& path) {
        if (naming.beforeMove) naming.beforeMove(path, stamp);
    };

    if (taken && skipping && naming.skipKeepsExisting && openReusableFile(held, present)) {
        return Placed{shown / present, true};
    }
    // A name taken while the file was fetched fails "Skip" before the file is told as placed
    // there: the file at the name stays whoever's it is.
    if (taken && skipping) {
        throw fs::filesystem_error("move", source, into / present, std::make_error_code(std::errc::file_exists));
    }
    // A file that took the name meanwhile is replaced as well: the last placement wins.
    if (naming.policy == FileConflictPolicy::overwrite && !(taken && fs::is_directory(existing))) {
        beforeMove(shown / present);
        FilePlacement::moveReplacing(source, into / present);
        return Placed{shown / present, false};
    }
    // A folder is never replaced: under overwrite it gets a numbered name like any taken name.
    const bool renaming = naming.policy == FileConflictPolicy::renameWithNumber;
    const bool numbered = renaming || (naming.policy == FileConflictPolicy::overwrite && taken);
    auto numberedName = [&] {
        if (renaming && naming.numbered) return naming.numbered(shown, name);
        return shown / SmartFolderRouter::uniqueDestinationURL(into, name).filename();
    };
    // Under "rename with a number" even a free name is asked for: it may be the one another task
    // of the same name was told.
    fs::path finalPath = (renaming || (taken && numbered)) ? numberedName() : candidate;
    for (int tries = 0;; ++tries) {
        try {
            beforeMove(finalPath);
            FilePlacement::moveWithoutReplacing(source, into / finalPath.filename());
            return Placed{finalPath, false};
        } catch (const fs::filesystem_error& e) {
            // Someone took the name a moment ago: numbered names look again.
            if (!numbered || e.code() != std::errc::file_exists || tries >= 8) throw;
            finalPath = numberedName();
        }
    }
}

}  // namespace

Placed place(const fs::path& source, const DestinationFolder::HeldFolder& held, const fs::path& shown,
             const std::string& name, const Naming& naming) {
    try {
        return placeInHeldFolder(source, held, shown, name, naming);
    } catch (...) {
        DestinationFolder::rethrowNamingFolders({{held.fd.get(), shown}});
    }
}

}  // namespace fetchwell::FinishedFilePlacement
