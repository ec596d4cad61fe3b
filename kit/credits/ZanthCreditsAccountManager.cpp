/*
 * Obtains, keeps and uses the account token of a credits gateway. A sign-in, by device code or
 * through the browser with a loopback callback, ends in saveToken, which writes the token under a
 * key made from the gateway's address; the account calls take it back through requireToken, unless
 * the caller passes its own. Requests pass through routeURL, which checks the address, and then
 * send. The token file is shared with other processes, so a write takes the mutex and a file lock
 * and replaces the file by rename, while a read takes just the mutex. The network calls block, and
 * the browser sign-in also waits for a person and then for the main queue.
 */
#include "kit/credits/ZanthCreditsAccountManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <system_error>

#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/credits/ZanthCreditsAccountStore.h"
#include "kit/credits/ZanthLoopbackHTTP.h"
#include "kit/credits/ZanthPKCECrypto.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/CurlURL.h"
#include "kit/net/HTTPClient.h"
#include "kit/platform/FileIO.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/MainQueue.h"
#include "kit/platform/UniqueFd.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/XdgDirectories.h"
#include "kit/platform/ZanthUUID.h"
#include "kit/platform/ZanthBundle.h"
#include "kit/platform/ZanthDefaults.h"
#include "kit/process/DesktopOpen.h"
#include "kit/version/ZanthAppVersion.h"

#ifndef ZANTH_CREDITS_GATEWAY_URL
#error "ZANTH_CREDITS_GATEWAY_URL is set by kit/CMakeLists.txt"
#endif
#ifndef ZANTH_CREDITS_PORTAL_URL
#error "ZANTH_CREDITS_PORTAL_URL is set by kit/CMakeLists.txt"
#endif

namespace zanth {

namespace fs = std::filesystem;

namespace {

// Upper bound for one gateway reply, 1,048,576 bytes, handed to the HTTP client by send.
constexpr std::size_t maxReplyBytes = 1024 * 1024;
// The same name is used in the primary and the legacy folder, so the helpers below need just a
// folder descriptor to know the file.
constexpr const char* fileName = "account.json";
constexpr const char* lockFileName = "account.json.lock";

// Strips slashes at both ends and keeps the inner ones: "/a/b/" becomes "a/b". Paths appended to a
// base bring their own leading slash, so a base that kept its last one would give a double slash.
std::string trimmedSlashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// Keeps an unset variable (nothing) apart from one set to blank (an empty or blank string); the
// constructor's choice of account folder depends on that difference.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Reads errno as the failing call left it, so nothing that may change errno can come between that
// call and this one. Refusals that are this code's own rule set errno first, such as EPERM for a
// wrong owner.
[[noreturn]] void throwTokenFileErrno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Where the token folder's own name leads. A user may keep the folder elsewhere behind a link of
// their own (a synced folder, say), so a link the user owns is followed, hop by hop, each hop
// read through a descriptor of that very link; a link anyone else owns is refused, since its
// owner, not the user, would choose where the token goes. Anything that is not a link ends the
// walk, and the caller opens it without following a link there.
fs::path followUsersFolderLinks(const fs::path& folder) {
    fs::path current = folder;
    // The bound ends a ring of links: after 40 links in a row the walk gives up with ELOOP instead
    // of going round for good.
    for (int hop = 0; hop < 40; ++hop) {
        // O_PATH with O_NOFOLLOW opens the link itself, so the owner check and the read of its
        // target concern the same object even if the name is swapped in between.
        UniqueFd link(::open(current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!link) return current;  // the caller's own open tells why
        struct stat st {};
        if (::fstat(link.get(), &st) != 0) throwTokenFileErrno("stat folder");
        if (!S_ISLNK(st.st_mode)) return current;
        if (st.st_uid != ::geteuid()) {
            errno = EPERM;
            throwTokenFileErrno("folder link owner");
        }
        // readlinkat cuts a long target short without an error. A result that fills the whole
        // buffer may therefore be incomplete and is refused below, since a shortened path could
        // lead to another folder.
        std::string target(4096, '\0');
        // The empty path makes readlinkat read the link that the descriptor itself refers to.
        const ssize_t length = ::readlinkat(link.get(), "", target.data(), target.size());
        if (length < 0) throwTokenFileErrno("read folder link");
        if (static_cast<std::size_t>(length) >= target.size()) {
            errno = ENAMETOOLONG;
            throwTokenFileErrno("read folder link");
        }
        target.resize(static_cast<std::size_t>(length));
        // A trailing slash would make the next open follow a link at that name unchecked.
        while (target.size() > 1 && target.back() == '/') target.pop_back();
        // A relative target counts from the folder that holds the link: "/a/b" pointing to "c"
        // leads to "/a/c", while a target of "/x/y" replaces the path altogether.
        current = !target.empty() && target.front() == '/' ? fs::path(target) : current.parent_path() / target;
    }
    errno = ELOOP;
    throwTokenFileErrno("folder link");
}

// The folder that holds a token file, held open so that every later step works inside it: a
// link at the folder's own name is followed only when the user owns it (followUsersFolderLinks),
// and a folder another user owns is not used. With `create`, the folder and its missing parents
// are made 0700 (not where a link of the user's leads: that folder must be there). Without, a
// missing folder gives no descriptor.
UniqueFd openTokenFolder(const fs::path& configured, bool create) {
    // EEXIST also covers a link at the folder's name, even a dangling one. The walk then follows
    // it, and a target that does not exist makes the open below fail, because nothing is created
    // behind a link.
    if (create) {
        createPrivateDirectories(configured.parent_path());
        if (::mkdir(configured.c_str(), 0700) != 0 && errno != EEXIST) throwTokenFileErrno("mkdir");
    }
    const fs::path folder = followUsersFolderLinks(configured);
    // O_NOFOLLOW refuses a link put at this name after the walk ended, and O_DIRECTORY refuses a
    // plain file.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        // A missing folder is an ordinary answer for a read or a clear: there is no token. With
        // `create` the folder should exist by now, so the same errno is thrown as a failure.
        if (!create && errno == ENOENT) return {};
        throwTokenFileErrno("open folder");
    }
    struct stat st {};
    // The owner is checked on the open descriptor, not on the path, so the folder that passes is
    // the one the later steps work in.
    if (::fstat(fd.get(), &st) != 0) throwTokenFileErrno("stat folder");
    if (st.st_uid != ::geteuid()) {
        errno = EPERM;
        throwTokenFileErrno("folder owner");
    }
    return fd;
}

// The token file inside its folder when it is a regular file of ours (never through a symlink);
// nothing otherwise. Non-blocking, so a FIFO at the name cannot hold the read up.
std::optional<std::string> readTokenFileAt(int folderFd) {
    UniqueFd fd(::openat(folderFd, fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat st {};
    // Looked at after the open, on the descriptor, so the file that is checked is the file that is
    // read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
    std::string out;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal that interrupts the read is no failure; the bytes gathered so far are kept
            // and the read is tried again.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // End of file is the one exit that gives text, so a read that fails halfway gives nothing
        // rather than a truncated document.
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Text that decodes as a JSON object of strings; nothing otherwise.
std::optional<std::map<std::string, std::string>> stringMapOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    try {
        auto parsed = json::parse(*text);
        if (!parsed.is_object()) return std::nullopt;
        std::map<std::string, std::string> out;
        for (const auto& [key, value] : parsed.items()) {
            // One value that is not a string makes the whole text count as undecodable, not just
            // that entry.
            if (!value.is_string()) return std::nullopt;
            out.emplace(key, value.get<std::string>());
        }
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Replaces the token file in one step: a fresh 0600 temporary file beside it, written and
// flushed, then renamed over the name (a symlink there is replaced, never written through).
void writeTokenFileAt(int folderFd, std::string_view contents) {
    std::string temp;
    UniqueFd fd;
    // A new random name is drawn when the last one is taken, up to 16 times; another error, such
    // as a full disk or a missing permission, ends the loop at once. O_EXCL makes sure that a file
    // already lying there is not written into.
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        temp = ".account." + ZanthUUID::random().uuidString() + ".tmp";
        fd.reset(::openat(folderFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST) throwTokenFileErrno("create");
    }
    if (!fd) throwTokenFileErrno("create");
    // A failure from here up to the rename removes the temporary file and leaves the old token
    // file as it was.
    try {
        // The mode given to openat is reduced by the process's umask; this sets exactly 0600
        // whatever the umask is.
        if (::fchmod(fd.get(), 0600) != 0) throwTokenFileErrno("chmod");
        // write may take fewer bytes than asked. If 300 of 1000 are taken, `done` becomes 300 and
        // the next call starts there with the remaining 700.
        for (std::size_t done = 0; done < contents.size();) {
            const ssize_t n = ::write(fd.get(), contents.data() + done, contents.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throwTokenFileErrno("write");
            }
            done += static_cast<std::size_t>(n);
        }
        // The contents are flushed before the rename, so that a crash cannot leave the final name
        // pointing at a file whose data never reached the disk.
        if (::fsync(fd.get()) != 0) throwTokenFileErrno("fsync");
        // Some file systems report a failed write only on close, so its result is checked while
        // the old file is still in place.
        if (fd.close() != 0) throwTokenFileErrno("close");
        // Both names lie in the same open folder, which keeps the rename atomic: a reader opens
        // either the complete old file or the complete new one.
        if (::renameat(folderFd, temp.c_str(), folderFd, fileName) != 0) throwTokenFileErrno("rename");
    } catch (...) {
        ::unlinkat(folderFd, temp.c_str(), 0);
        throw;
    }
    ::fsync(folderFd);
}

// Holds an exclusive flock on the lock file beside the token file for the read-modify-write, so
// two processes of the suite keep each other's entries.
class TokenFileLock {
public:
    // The lock lies on a file of its own because the token file is replaced by rename: a lock on
    // it would stay with the old file while another process locked the new one. The lock file is
    // left in place after use for the same reason. flock belongs to the opened file, so two locks
    // taken within one process exclude each other as well.
    explicit TokenFileLock(int folderFd) {
        fd_.reset(::openat(folderFd, lockFileName, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd_) throw std::system_error(errno, std::generic_category(), "open lock file");
        // Waits without a time limit until the holder lets go; an interrupting signal just starts
        // the wait again.
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "lock");
        }
    }
    ~TokenFileLock() {
        if (fd_) ::flock(fd_.get(), LOCK_UN);
    }

private:
    UniqueFd fd_;
};

bool isLoopbackHost(const std::string& host) {
    if (host == "[::1]") return true;
    in_addr address{};
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

std::chrono::milliseconds seconds(int n) { return std::chrono::milliseconds(n * 1000); }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

std::string trimmed(std::string_view s) { return text::trimWhitespaceAndNewlines(s); }

// Gives an empty object for bad JSON and for arrays or plain values, so callers can look up
// members without a check, and an unreadable error page still ends in their error path with its
// status.
nlohmann::json parsedObjectOrEmpty(const std::string& body) {
    try {
        auto parsed = json::parse(body);
        if (parsed.is_object()) return parsed;
    } catch (const std::exception&) {}
    return nlohmann::json::object();
}

// Text of a refused reply for an error message. The server may echo what it was sent, so callers
// list the secrets of that request to be blanked out; a body that is not UTF-8 gives an empty
// message.
std::string bodyMessage(const std::string& body, const std::vector<std::string>& secrets) {
    if (!text::isValidUtf8(body)) return {};
    return redactingSecrets(body, secrets);
}

// Throws before a request is made, with status 400, so a caller handles a bad name like a refusal
// by the gateway.
std::string appIdentifier(const std::string& app) {
    std::string name = trimmed(app);
    if (name.empty()) throw ZanthCreditsError::serverError(400, "Missing app identifier.");
    // The name is one segment of the caps' address; "." and ".." would name another address.
    if (name == "." || name == "..") throw ZanthCreditsError::serverError(400, "Invalid app identifier.");
    return name;
}

// Turns a missing, zero, negative or non-finite cap into JSON null: 12.5 stays 12.5, while 0 and
// -3 both become null.
nlohmann::json capValue(std::optional<double> value) {
    if (value && std::isfinite(*value) && *value > 0) return *value;
    return nullptr;
}

}  // namespace

// What the callers need of an answer. A status outside 200 to 299 is not an error at this level;
// each caller decides what it means.
struct ZanthCreditsAccountManager::Reply {
    int status = 0;
    std::string body;
};

ZanthCreditsAccountManager::ZanthCreditsAccountManager() : ZanthCreditsAccountManager(Options{}) {}

// Fixes the token files for the life of the object; the gateway address, by contrast, is resolved
// again for each call. Folders given in the options win over the environment, which wins over the
// default places.
ZanthCreditsAccountManager::ZanthCreditsAccountManager(Options options) : options_(std::move(options)) {
    const fs::path support = xdg::applicationSupportDirectory();
    // The legacy file takes part here only when its folder is given too, so a caller with a folder
    // of its own does not touch the user's default files.
    if (options_.accountDirectory) {
        primaryAccountFile_ = *options_.accountDirectory / fileName;
        if (options_.legacySeoDirectory) legacySeoAccountFile_ = *options_.legacySeoDirectory / fileName;
        return;
    }
    // Only one variable is taken: a present but blank first one does not fall through.
    auto chosen = environment("MORROWVANE_ACCOUNT_DIR");
    if (!chosen) chosen = environment("MORROWVANESEO_ACCOUNT_DIR");
    // A folder from the environment stands alone, without a legacy copy. A blank value leads to
    // the default places below.
    if (chosen && !trimmed(*chosen).empty()) {
        primaryAccountFile_ = fs::path(*chosen) / fileName;
        return;
    }
    primaryAccountFile_ = support / "Morrowvane" / fileName;
    legacySeoAccountFile_ = support / "com.morrowvaneSEO.morrowvaneSEO" / fileName;
}

ZanthCreditsAccountManager::~ZanthCreditsAccountManager() = default;

// Created on the first call; the language makes that initialisation thread-safe, so callers on
// several threads get the same object.
std::shared_ptr<ZanthCreditsAccountManager> ZanthCreditsAccountManager::shared() {
    static const auto instance = std::make_shared<ZanthCreditsAccountManager>();
    return instance;
}

// --- Configuration -------------------------------------------------------------------------------

std::string ZanthCreditsAccountManager::defaultGatewayURL() { return ZANTH_CREDITS_GATEWAY_URL; }
std::string ZanthCreditsAccountManager::defaultPortalURL() { return ZANTH_CREDITS_PORTAL_URL; }

// The first candidate that is not blank wins, and it is not checked here: a malformed override is
// not skipped in favour of the next source but fails later in routeURL.
std::string ZanthCreditsAccountManager::resolvedGatewayURL(const std::optional<std::string>& override) {
    const std::optional<std::string> candidates[] = {override, environment(gatewayURLEnvironmentVariable),
                                                     ZanthDefaults::standard().string(gatewayURLDefaultsKey)};
    for (const auto& candidate : candidates) {
        if (!candidate) continue;
        std::string value = trimmed(*candidate);
        if (!value.empty()) return trimmedSlashes(value);
    }
    return defaultGatewayURL();
}

// Built as name, slash, short version and " Linux", such as "Morrowvane/1.0.0 Linux" when both
// fallbacks apply. It goes out with requests that carry a token and as "client" in the browser
// sign-in.
std::string ZanthCreditsAccountManager::currentAppHeader() {
    const auto& bundle = ZanthBundle::main();
    return ZanthFeedbackService::resolvedCurrentAppName(bundle, "Morrowvane") + "/" +
           ZanthAppVersion::current(bundle, "1.0.0", "100").shortVersion + " Linux";
}

namespace {
// Gives the address as the URL parser writes it back, or nothing when base and path together do
// not parse. The scheme is not judged here; isAllowedWebURL does that.
std::optional<std::string> portalPage(std::string_view base, std::string_view path) {
    CurlURL url;
    if (!url.parse(trimmedSlashes(base) + std::string(path))) return std::nullopt;
    return url.part(CURLUPART_URL);
}
}  // namespace

// Turkish has its own path, and every other language gets the English page.
std::optional<std::string> ZanthCreditsAccountManager::topUpURL(std::string_view portalBase, ZanthLanguage language) {
    return portalPage(portalBase, language == ZanthLanguage::tr ? "/kredi" : "/en/credits");
}

std::optional<std::string> ZanthCreditsAccountManager::budgetsURL(std::string_view portalBase, ZanthLanguage language) {
    return portalPage(portalBase, language == ZanthLanguage::tr ? "/kullanim" : "/en/usage");
}

// The rule for gateway and portal addresses alike: https to any host, http only to a literal
// loopback address, anything else refused. A text without a scheme or host that the parser can
// name is refused too.
bool ZanthCreditsAccountManager::isAllowedWebURL(std::string_view text) {
    CurlURL url;
    if (!url.parse(text)) return false;
    auto scheme = url.part(CURLUPART_SCHEME);
    auto host = url.part(CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return false;
    if (*scheme == "https") return true;
    return *scheme == "http" && isLoopbackHost(*host);
}

// --- Token file ----------------------------------------------------------------------------------

std::string ZanthCreditsAccountManager::tokenKey() const {
    // The gateway's address is part of the key, so tokens for two gateways live side by side in
    // one file. Switching the gateway hides the other token but does not delete it.
    return "account-token " + resolvedGatewayURL(options_.gatewayURLOverride);
}

// Asks the primary file first, then the legacy one. A file that is missing, undecodable, without
// this key or with a blank value passes the question on to the next. No file lock is needed,
// because a writer swaps in a complete file.
std::optional<std::string> ZanthCreditsAccountManager::savedToken() const {
    const std::string key = tokenKey();
    std::lock_guard lock(tokenFileMutex_);
    for (const auto* file : {&primaryAccountFile_, legacySeoAccountFile_ ? &*legacySeoAccountFile_ : nullptr}) {
        if (!file) continue;
        std::optional<std::map<std::string, std::string>> map;
        // A folder that is refused or cannot be opened counts as holding no token, so reading does
        // not fail for that reason.
        try {
            if (UniqueFd folder = openTokenFolder(file->parent_path(), false))
                map = stringMapOf(readTokenFileAt(folder.get()));
        } catch (const std::system_error&) {}
        if (!map) continue;
        auto it = map->find(key);
        if (it == map->end()) continue;
        std::string value = trimmed(it->second);
        if (!value.empty()) return value;
    }
    return std::nullopt;
}

// Sets (or, without a token, removes) one entry, keeping every other. A save makes the folder
// when missing; every write leaves the folder 0700 and the file 0600. Called with the mutex held.
void ZanthCreditsAccountManager::writeTokenEntry(const fs::path& file, const std::string& key,
                                                 const std::optional<std::string>& token) const {
    // Only a save may create folders. For a clear, a missing folder means that there is nothing to
    // remove.
    const UniqueFd folder = openTokenFolder(file.parent_path(), token.has_value());
    if (!folder) return;
    struct stat st {};
    // A clear where no file lies creates nothing, not even the lock file.
    if (!token && ::fstatat(folder.get(), fileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    TokenFileLock lock(folder.get());
    // Read after the lock is held; read earlier, the map could lack an entry that another process
    // was just adding, and the write below would drop it.
    auto map = stringMapOf(readTokenFileAt(folder.get()));
    if (token) {
        // With no map yet, as for a first save, the new entry starts one.
        if (!map) map.emplace();
        (*map)[key] = *token;
    } else {
        // A file this code cannot read is never rewritten.
        if (!map || map->erase(key) == 0) return;
    }
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [k, v] : *map) object[k] = v;
    ::fchmod(folder.get(), 0700);
    writeTokenFileAt(folder.get(), json::dump(object, {.pretty = true}));
}

// A blank token is ignored without an error and leaves the saved one in place.
void ZanthCreditsAccountManager::saveToken(std::string_view token) {
    const std::string value = trimmed(token);
    if (value.empty()) return;
    const std::string key = tokenKey();
    std::lock_guard lock(tokenFileMutex_);
    // The sibling application reads the token at its own older place, so that copy is written even
    // when the primary one cannot be. Only a token that reached no file at all is reported.
    std::optional<std::string> failure;
    bool written = false;
    for (const auto* file : {&primaryAccountFile_, legacySeoAccountFile_ ? &*legacySeoAccountFile_ : nullptr}) {
        if (!file) continue;
        try {
            writeTokenEntry(*file, key, value);
            written = true;
        } catch (const std::system_error& e) {
            // The first failure is kept, which is the primary file's when both fail.
            if (!failure) failure = e.code().message();
        }
    }
    if (!written) {
        // `failure` holds a value here: the primary file is always tried, and an attempt that
        // returns here without writing has recorded its reason.
        throw ZanthCreditsError::signInFailed(
            zanthText("Could not save the account token (", "Hesap jetonu kaydedilemedi (") + *failure + ").");
    }
}

// Removes this gateway's entry from both files and leaves those of other gateways. Success is
// judged by the result, not by the steps: an error counts only if a token can still be read
// afterwards.
void ZanthCreditsAccountManager::clearLocalToken() {
    const std::string key = tokenKey();
    std::string failure;
    {
        // savedToken takes this mutex itself, so the block has to end before it is called.
        std::lock_guard lock(tokenFileMutex_);
        for (const auto* file : {&primaryAccountFile_, legacySeoAccountFile_ ? &*legacySeoAccountFile_ : nullptr}) {
            if (!file) continue;
            try {
                writeTokenEntry(*file, key, std::nullopt);
            } catch (const std::system_error& e) {
                failure = e.code().message();
            }
        }
    }
    if (savedToken()) {
        std::string text = zanthText("Could not remove the saved account token", "Kayıtlı hesap jetonu silinemedi");
        if (!failure.empty()) text += " (" + failure + ")";
        throw ZanthCreditsError::signInFailed(text + ".");
    }
}

// --- Requests ------------------------------------------------------------------------------------

std::string ZanthCreditsAccountManager::requireToken(const std::optional<std::string>& tokenOverride) const {
    // A token passed in is used as it is, even an empty one, and the files are not read.
    if (tokenOverride) return *tokenOverride;
    auto token = savedToken();
    if (!token) throw ZanthCreditsError::of(ZanthCreditsError::Kind::notSignedIn);
    return *token;
}

// Joins the gateway's base and a path that starts with a slash. The check comes on each call
// because the base may come from the environment or the defaults, which can change between calls.
std::string ZanthCreditsAccountManager::routeURL(std::string_view path) const {
    const std::string base = resolvedGatewayURL(options_.gatewayURLOverride);
    // A token never crosses the network in clear: https, or http to this machine only.
    if (!isAllowedWebURL(base)) throw ZanthCreditsError::of(ZanthCreditsError::Kind::invalidGatewayURL);
    CurlURL url;
    const std::string whole = base + std::string(path);
    if (!url.parse(whole)) throw ZanthCreditsError::of(ZanthCreditsError::Kind::invalidGatewayURL);
    auto out = url.part(CURLUPART_URL);
    if (!out) throw ZanthCreditsError::of(ZanthCreditsError::Kind::invalidGatewayURL);
    return *out;
}

// Makes one request and returns whatever status came back. Without a bearer neither the token nor
// the app header is sent, as in the calls that are still obtaining a token.
ZanthCreditsAccountManager::Reply ZanthCreditsAccountManager::send(const std::string& url, int method,
                                                                   std::chrono::milliseconds timeout,
                                                                   std::optional<std::string> jsonBody,
                                                                   const std::optional<std::string>& bearer,
                                                                   std::stop_token stop) const {
    HTTPRequest request;
    request.url = url;
    request.method = static_cast<HTTPMethod>(method);
    // One value bounds the wait for the reply's head as well as the whole transfer. A timeout set
    // in the options replaces the caller's, so a profile request asking for 12 seconds gets the
    // option's value instead.
    const auto limit = options_.requestTimeout.value_or(timeout);
    request.requestTimeout = limit;
    request.headTimeout = limit;
    request.resourceTimeout = limit;
    // The gateway does not redirect; a token is not carried anywhere else.
    request.maxRedirects = 0;
    if (jsonBody) request.body = HTTPBody{std::move(*jsonBody), "application/json"};
    if (bearer) {
        request.headers.set("Authorization", "Bearer " + *bearer);
        request.headers.set("X-Morrowvane-App", currentAppHeader());
    }
    HTTPClient client;
    HTTPReply reply = client.send(request, stop, maxReplyBytes);
    return {reply.head.statusCode, std::move(reply.body)};
}

// First half of the device sign-in: its result holds what the user and pollDeviceSignIn need. A
// successful status with bad JSON is not turned into a server error; the parser's exception
// reaches the caller.
ZanthDeviceSignInStart ZanthCreditsAccountManager::startDeviceSignIn(const std::string& clientName,
                                                                     std::stop_token stop) {
    const auto url = routeURL("/v1/device/code");
    const nlohmann::json body = {{"client", clientName + " Linux"}};
    auto reply = send(url, static_cast<int>(HTTPMethod::post), seconds(15), body.dump(), std::nullopt, stop);
    if (!isSuccess(reply.status)) throw ZanthCreditsError::serverError(reply.status, bodyMessage(reply.body, {}));
    return ZanthDeviceSignInStart::fromJson(json::parse(reply.body));
}

// Asks once and does not wait; the caller repeats it at its own pace while the result is pending
// or slowDown. An approval has already been saved when it is returned, and a save that fails
// throws instead.
ZanthDevicePollResult ZanthCreditsAccountManager::pollDeviceSignIn(const std::string& deviceCode,
                                                                   std::stop_token stop) {
    const auto url = routeURL("/v1/device/token");
    const nlohmann::json body = {{"device_code", deviceCode}};
    auto reply = send(url, static_cast<int>(HTTPMethod::post), seconds(15), body.dump(), std::nullopt, stop);
    const auto object = parsedObjectOrEmpty(reply.body);
    if (isSuccess(reply.status)) {
        auto token = object.find("access_token");
        // A success status without a usable token is not an approval; it falls through to the
        // error words and, if none fits, to a server error.
        if (token != object.end() && token->is_string() && !token->get_ref<const std::string&>().empty()) {
            saveToken(token->get_ref<const std::string&>());
            return ZanthDevicePollResult::approved(token->get<std::string>());
        }
    }
    // The word decides, not the status, since waiting for the user is reported as an error reply
    // in this flow. Both words for a dead code mean the same to the caller: start again.
    if (auto error = object.find("error"); error != object.end() && error->is_string()) {
        const auto& word = error->get_ref<const std::string&>();
        using Kind = ZanthDevicePollResult::Kind;
        if (word == "authorization_pending") return ZanthDevicePollResult::of(Kind::pending);
        if (word == "slow_down") return ZanthDevicePollResult::of(Kind::slowDown);
        if (word == "access_denied") return ZanthDevicePollResult::of(Kind::denied);
        if (word == "expired_token" || word == "invalid_grant") return ZanthDevicePollResult::of(Kind::expired);
    }
    // The device code can still be exchanged for a token, so it is kept out of the error text, as
    // is a token that came with a failing status.
    std::vector<std::string> secrets{deviceCode};
    if (auto token = object.find("access_token"); token != object.end() && token->is_string())
        secrets.push_back(token->get<std::string>());
    throw ZanthCreditsError::serverError(reply.status, bodyMessage(reply.body, secrets));
}

// Trades the one-time code for a token. The verifier shows that this is the process that opened
// the page, which saw only its hash. The token is saved before it is returned.
std::string ZanthCreditsAccountManager::redeemConnectCode(const std::string& code, const std::string& codeVerifier,
                                                          std::stop_token stop) {
    const auto url = routeURL("/v1/connect/token");
    const nlohmann::json body = {{"code", code}, {"code_verifier", codeVerifier}};
    auto reply = send(url, static_cast<int>(HTTPMethod::post), seconds(15), body.dump(), std::nullopt, stop);
    const auto object = parsedObjectOrEmpty(reply.body);
    auto token = object.find("access_token");
    if (isSuccess(reply.status) && token != object.end() && token->is_string() &&
        !token->get_ref<const std::string&>().empty()) {
        // Trimmed before both uses, so the caller gets the same text that a later savedToken
        // gives.
        std::string value = trimmed(token->get_ref<const std::string&>());
        saveToken(value);
        return value;
    }
    throw ZanthCreditsError::serverError(reply.status, bodyMessage(reply.body, {code, codeVerifier}));
}

// Status 401 has a kind of its own, so a caller can tell a token that is no longer accepted from
// other failures. The saved token is left alone here; removing it is up to the caller.
ZanthCreditAccountProfile ZanthCreditsAccountManager::fetchProfile(const std::optional<std::string>& tokenOverride,
                                                                   std::stop_token stop) {
    const auto token = requireToken(tokenOverride);
    const auto url = routeURL("/v1/me");
    auto reply = send(url, static_cast<int>(HTTPMethod::get), seconds(12), std::nullopt, token, stop);
    if (reply.status == 401) throw ZanthCreditsError::of(ZanthCreditsError::Kind::unauthorized);
    if (!isSuccess(reply.status)) {
        throw ZanthCreditsError::serverError(reply.status, bodyMessage(reply.body, {token}));
    }
    return ZanthCreditAccountProfile::fromJson(json::parse(reply.body));
}

// An empty result does not mean that the save failed: the gateway accepted it, but its answer held
// no budget this code can read. Refusals are thrown.
std::optional<ZanthAppBudgetStatus> ZanthCreditsAccountManager::saveAppBudget(
    const std::string& app, std::optional<double> dailyLimitCredits, std::optional<double> monthlyLimitCredits,
    std::optional<double> lowBalanceThresholdCredits, const std::optional<std::string>& tokenOverride,
    std::stop_token stop) {
    const auto token = requireToken(tokenOverride);
    const auto name = appIdentifier(app);
    const auto url = routeURL("/v1/app-budgets");
    nlohmann::json body = {{"app", name},
                           {"daily_limit_credits", capValue(dailyLimitCredits)},
                           {"monthly_limit_credits", capValue(monthlyLimitCredits)}};
    // Unlike the two limits, which are sent even as null, the threshold is left out when not
    // given. Passing 0 is different from passing nothing: it sends the key with null.
    if (lowBalanceThresholdCredits) body["low_balance_threshold_credits"] = capValue(lowBalanceThresholdCredits);
    auto reply = send(url, static_cast<int>(HTTPMethod::put), seconds(15), body.dump(), token, stop);
    if (reply.status == 401) throw ZanthCreditsError::of(ZanthCreditsError::Kind::unauthorized);
    if (!isSuccess(reply.status)) {
        throw ZanthCreditsError::serverError(reply.status, bodyMessage(reply.body, {token}));
    }
    nlohmann::json answer;
    try {
        answer = json::parse(reply.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!answer.is_object()) return std::nullopt;
    // The status may be the answer itself or lie under "budget" or "app_budget". The whole object
    // is tried first, and its failure just leads on to the members.
    try {
        return ZanthAppBudgetStatus::fromJson(answer);
    } catch (const std::exception&) {}
    auto member = answer.find("budget");
    if (member == answer.end()) member = answer.find("app_budget");
    if (member == answer.end() || !member->is_object()) return std::nullopt;
    try {
        return ZanthAppBudgetStatus::fromJson(*member);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The app is named in the address instead of a body, so "a b/c" goes out as "a%20b%2Fc". The text
// of a successful answer is not looked at.
void ZanthCreditsAccountManager::deleteAppBudget(const std::string& app,
                                                 const std::optional<std::string>& tokenOverride,
                                                 std::stop_token stop) {
    const auto token = requireToken(tokenOverride);
    const auto name = appIdentifier(app);
    // The name stays one path segment: "/", "?", "#" and blanks are escaped.
    const auto url = routeURL("/v1/app-budgets/" + text::percentEncoded(name, "!$&'()*+,;=:@"));
    auto reply = send(url, static_cast<int>(HTTPMethod::delete_), seconds(15), std::nullopt, token, stop);
    if (reply.status == 401) throw ZanthCreditsError::of(ZanthCreditsError::Kind::unauthorized);
    if (!isSuccess(reply.status)) {
        throw ZanthCreditsError::serverError(reply.status, bodyMessage(reply.body, {token}));
    }
}

// Works like fetchProfile, with the same 12 seconds and the same handling of 401; an answer with a
// success status that cannot be parsed throws.
ZanthGatewayAIModelsResponse ZanthCreditsAccountManager::fetchAvailableAIProviders(
    const std::optional<std::string>& tokenOverride, std::stop_token stop) {
    const auto token = requireToken(tokenOverride);
    const auto url = routeURL("/v1/ai/models");
    auto reply = send(url, static_cast<int>(HTTPMethod::get), seconds(12), std::nullopt, token, stop);
    if (reply.status == 401) throw ZanthCreditsError::of(ZanthCreditsError::Kind::unauthorized);
    if (!isSuccess(reply.status)) {
        throw ZanthCreditsError::serverError(reply.status, bodyMessage(reply.body, {token}));
    }
    return ZanthGatewayAIModelsResponse::fromJson(json::parse(reply.body));
}

// Tells the gateway first, while the token is still at hand, then clears it here. A refusal or an
// unusable gateway address does not stop the clearing, but a token that cannot be removed makes
// clearLocalToken throw.
void ZanthCreditsAccountManager::signOut(std::stop_token stop) {
    if (auto token = savedToken()) {
        try {
            const auto url = routeURL("/v1/logout");
            send(url, static_cast<int>(HTTPMethod::post), seconds(8), std::nullopt, *token, stop);
        } catch (const std::exception&) {
            // Best effort: the local token goes whatever the gateway said.
        }
    }
    clearLocalToken();
}

// --- Browser sign-in -----------------------------------------------------------------------------

void ZanthCreditsAccountManager::refreshSharedStoreAndWait(std::stop_token stop) const {
    // Shared with the callback, not kept on this stack: after a stop this function returns while
    // the refresh may still be running, and its late callback needs the mutex and the flag to
    // exist.
    struct Settled {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool done = false;
    };
    auto settled = std::make_shared<Settled>();
    MainQueue& queue = options_.mainQueue ? *options_.mainQueue : MainQueue::shared();
    // The refresh runs on the main queue, so the thread that drains that queue must not wait here
    // itself: the posted work could not start. The refresh function is copied into the task, which
    // therefore does not depend on this object.
    queue.post([settled, refresh = options_.refreshSharedStore] {
        auto done = [settled] {
            // The flag changes under the mutex, so the notification cannot slip in between the
            // waiter's test of the flag and its going to sleep.
            std::lock_guard lock(settled->mutex);
            settled->done = true;
            settled->changed.notify_all();
        };
        if (refresh) {
            refresh(std::move(done));
        } else {
            ZanthCreditsAccountStore::shared()->refresh(std::move(done));
        }
    });
    // A stop (the caller shutting down) ends the wait: the main thread may be the one waiting.
    std::unique_lock lock(settled->mutex);
    // Returns at once if the refresh has already finished. There is no time limit: only the
    // callback or a stop ends the wait.
    settled->changed.wait(lock, stop, [&] { return settled->done; });
}

// Runs the whole browser sign-in on the calling thread: listen, open the page, wait for the
// callback, redeem its code, answer the browser. The token is saved by redeemConnectCode on the
// way.
std::string ZanthCreditsAccountManager::startOneClickSignIn(
    const std::string& portalBase, double timeoutSeconds, bool openBrowser, bool syncSharedStore,
    const std::function<void(const std::string&)>& onConnectURLReady, std::stop_token stop) {
    // The verifier stays in this process until the code is redeemed; the page's address carries
    // only its hash, so someone who sees that address and the code still cannot redeem it.
    const std::string verifier = ZanthPKCECrypto::randomBase64URL(32);
    const std::string challenge = ZanthPKCECrypto::sha256Base64URL(verifier);
    // Goes out with the page's address and is handed to the accept loop, which ties the callback
    // to this attempt.
    const std::string state = ZanthPKCECrypto::randomBase64URL(16);

    // Bound before the address is built, because the redirect needs the port the system picked,
    // and before the browser opens, so that a quick callback finds the port taken.
    ZanthLoopbackListener listener = ZanthLoopbackHTTP::bindEphemeralLoopback();
    ZanthLoopbackCancelSignal signal;

    const std::string page = trimmedSlashes(portalBase) + "/baglan";
    CurlURL url;
    if (!isAllowedWebURL(page) || !url.parse(page)) {
        throw ZanthCreditsError::of(ZanthCreditsError::Kind::invalidGatewayURL);
    }
    const std::pair<const char*, std::string> items[] = {
        {"redirect_uri", "http://127.0.0.1:" + std::to_string(listener.port)},
        {"code_challenge", challenge},
        {"code_challenge_method", "S256"},
        {"state", state},
        {"client", currentAppHeader()},
    };
    // Names and values are encoded one by one before joining, so an "&" or "=" inside a value
    // cannot start another parameter.
    std::string query;
    for (const auto& [name, value] : items) {
        if (!query.empty()) query += '&';
        query += text::percentEncoded(name) + "=" + text::percentEncoded(value);
    }
    std::optional<std::string> connectURL;
    if (url.setPart(CURLUPART_QUERY, query.c_str())) connectURL = url.part(CURLUPART_URL);
    if (!connectURL) throw ZanthCreditsError::of(ZanthCreditsError::Kind::invalidGatewayURL);

    // Called on this thread before the browser opens and the wait begins, so a caller can show or
    // copy the address even when no browser is opened here.
    if (onConnectURLReady) onConnectURLReady(*connectURL);
    if (openBrowser) {
        if (options_.urlOpener) {
            options_.urlOpener(*connectURL);
        } else {
            desktop::openURL(*connectURL);
        }
    }

    // Also holds the browser's connection, which stays open during the redemption so that the page
    // it gets can tell the real outcome.
    ZanthLoopbackCallbackHit hit;
    {
        // A stop fires the signal that ends the accept loop, at once if it was requested earlier.
        // The inner block matters: destroying the callback waits for one still running on another
        // thread, so fire cannot meet a pipe that closePipe has already closed.
        std::stop_callback onStop(stop, [&signal] { signal.fire(); });
        ZanthLoopbackHTTP::Limits limits;
        limits.requestTimeout = options_.callbackRequestTimeout;
        hit = ZanthLoopbackHTTP::blockingAcceptLoop(listener.fd.get(), state, timeoutSeconds, signal, limits);
    }
    signal.closePipe();
    // One callback is all this sign-in needs, so the port is given up before the slower exchange
    // with the gateway.
    listener.fd.reset();

    std::string token;
    try {
        token = redeemConnectCode(hit.code, verifier, stop);
    } catch (...) {
        // The browser is waiting on this connection, so it gets the failure page before the error
        // goes on to the caller unchanged.
        ZanthLoopbackHTTP::writeRawResponse(
            hit.client.get(),
            ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::redemptionFailed, ZanthLanguage::current()));
        throw;
    }
    ZanthLoopbackHTTP::writeRawResponse(
        hit.client.get(),
        ZanthLoopbackHTTP::pageResponse(ZanthLoopbackHTTP::Page::connected, ZanthLanguage::current()));
    // The browser has its page; its connection closes once the shared store has the new account.
    if (syncSharedStore) refreshSharedStoreAndWait(stop);
    // Reached after a stop during the refresh as well: by then the token is saved, so the sign-in
    // counts as done even if the shared store has not caught up.
    return token;
}

}  // namespace zanth
