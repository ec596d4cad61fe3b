#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kit/platform/UniqueFd.h"

namespace zanth {

// Whether a link with this owner may be followed.
using LinkOwnerTest = std::function<bool(uid_t owner)>;

// Owned by the user who runs us, or by root (the system's own links, such as /var/run, which only
// root can make).
bool isUsersOrRoots(uid_t owner);

// A walk down from "/" one name at a time through descriptors (openat with O_NOFOLLOW), so no name
// is looked up twice and a swap between a check and the next step changes nothing. A link is
// followed only where `followsLink` accepts its owner: its target, read from the link itself, is
// walked name by name under the same rule (the user's own link into a folder where another user
// put a link leads no further than that link), at most 40 links in all, as the kernel allows in
// one path. ".." climbs to the folder above where the walk is: after a link, above the folder the
// link led to.
class FolderWalk {
public:
    enum class Stop {
        none,            // every name given so far was entered
        cannotEnter,     // a name that cannot be opened (ENOENT: nothing there), see error()
        cannotMake,      // a missing folder that could not be made, see error()
        notFolder,       // a name that is neither a folder nor a link, see stoppedAt()
        linkRefused,     // a link whose owner `followsLink` refuses
        linkUnreadable,  // see error()
        tooManyLinks,
        folderRefused,  // a folder `keepsFolder` refuses, see stoppedAt()
        notAbsolute,    // walk() was given a path that does not start at "/"; nothing was entered
    };

    struct Rules {
        LinkOwnerTest followsLink = isUsersOrRoots;
        // Asked of every folder entered, "/" first; empty: any folder will do.
        std::function<bool(const struct stat&)> keepsFolder{};
        // Where the walk cannot go on (no folder there yet, a link not followed, a file), that name
        // and the ones after it are kept as spelled until ".." climbs back out of them, and the walk
        // goes on from there: path() tells where the folder is or would be made. Only too many links
        // or a folder `keepsFolder` refuses still stop it.
        bool keepsStuckNamesAsSpelled = false;
    };

    // At "/".
    FolderWalk();
    explicit FolderWalk(Rules rules);

    // Enters one name below where the walk is; with `create`, makes it as a folder where nothing
    // has that name (never a name a link leads to). Once stopped, the walk stays stopped.
    Stop enter(const std::string& name, bool create = false);
    // Enters each name of `path` in turn from "/". A relative path is refused (notAbsolute): read
    // from "/", it would name another place than the one it names from the working folder.
    Stop walk(const std::filesystem::path& path);

    // none while the walk goes on.
    Stop stopped() const { return stop_; }
    // The folder the walk is in (an O_PATH descriptor: enough for openat and the like).
    int folder() const { return folder_.get(); }
    // Where the walk is, links resolved, then the names kept as spelled.
    std::filesystem::path path() const;
    // With the last stop: its errno, what the walk met there (the entry itself, not where it leads),
    // and whether that was the last name given.
    int error() const { return error_; }
    const struct stat& stoppedAt() const { return met_; }
    bool stoppedAtTheEnd() const { return stoppedAtTheEnd_; }

private:
    struct Name {
        std::string text;
        bool create = false;
    };
    Stop drain();
    Stop step(const Name& name);
    Stop climb();
    Stop settle(UniqueFd folder, const std::string& name);
    Stop followLink(int linkFd);

    Rules rules_;
    UniqueFd folder_;
    std::filesystem::path path_ = "/";
    std::vector<std::string> spelled_;
    std::deque<Name> pending_;
    int linksLeft_ = 40;
    Stop stop_ = Stop::none;
    int error_ = 0;
    struct stat met_ {};
    bool stoppedAtTheEnd_ = false;
};

}  // namespace zanth
