/*
 * Turns names and links from outside into file names and folders that stay under a chosen base
 * folder, then finds a name there that is not taken. A request goes through sanitizeFileName, is
 * matched against the rules in resolveFolder, and gets its final name from firstFreeName, which
 * numbers candidates until a predicate accepts one. The two name pickers differ only in that
 * predicate: one looks at the disk, the other trusts a listing made earlier. Names are compared in
 * composed form throughout. The link helpers in `detail` keep their last parse per thread, so they
 * need no lock.
 */
#include "core/model/SmartFolderRouter.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <unordered_set>

#include "core/model/SmartFolderRouterDetail.h"
#include "kit/net/CurlURL.h"
#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"
#include "kit/platform/ZanthUUID.h"

namespace fs = std::filesystem;

namespace fetchwell {
namespace detail {

std::string_view pathExtension(std::string_view name) {
    auto dot = name.rfind('.');
    // A dot at the start marks a hidden file rather than an extension, and a dot at the end has
    // nothing after it. "archive.tar.gz" gives "gz", while ".profile" and "name." give nothing.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}

std::string_view deletingPathExtension(std::string_view name) {
    auto ext = pathExtension(name);
    if (ext.empty()) return name;
    // The extra 1 is the dot. pathExtension returns a non-empty result only when that dot exists,
    // so the subtraction can't wrap: "a.zip" has 5 bytes, and 5 - 3 - 1 leaves "a".
    return name.substr(0, name.size() - ext.size() - 1);
}

namespace {

std::optional<URLParts> parsedByCurl(std::string_view text) {
    // curl reads a C string: an embedded NUL would silently shorten the link.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    zanth::CurlURL u;
    if (!u.parse(std::string(text))) return std::nullopt;
    URLParts parts;
    auto scheme = u.part(CURLUPART_SCHEME);
    // Without a scheme the link is not absolute, so the whole parse counts as failed, however many
    // other parts curl found.
    if (!scheme || scheme->empty()) return std::nullopt;
    parts.scheme = zanth::text::lowercased(*scheme);
    parts.host = u.part(CURLUPART_HOST);
    // An empty host becomes no host, so callers need only one test for it.
    if (parts.host && parts.host->empty()) parts.host.reset();
    parts.port = u.part(CURLUPART_PORT);
    parts.path = u.part(CURLUPART_PATH).value_or("");
    parts.query = u.part(CURLUPART_QUERY);
    return parts;
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view text) {
    // A link is read several times in a row as it is checked, named and routed, and a long list
    // pays for each reading: the last answer on this thread is kept.
    thread_local std::string lastText;
    // A failed parse is remembered as well: nullopt is stored beside its text, and asking again
    // for the same bad link does not parse it twice.
    thread_local std::optional<URLParts> lastParts;
    thread_local bool kept = false;
    if (kept && text == lastText) return lastParts;
    // Cleared before the two values change. If parsing or the copy of the text throws, the next
    // call sees `kept` as false and parses afresh instead of pairing one link's text with
    // another's parts.
    kept = false;
    lastParts = parsedByCurl(text);
    lastText.assign(text);
    kept = true;
    return lastParts;
}

std::optional<std::string> lowercasedHost(std::string_view url) {
    auto parts = parseURL(url);
    if (!parts || !parts->host) return std::nullopt;
    return zanth::text::lowercased(*parts->host);
}

std::optional<std::string> percentDecoded(std::string_view text) {
    auto out = zanth::text::percentDecodedBytes(text);
    // Escapes can spell any bytes, so the result is checked after decoding: "%FF" is a well-formed
    // escape but not UTF-8, and gives nullopt.
    if (!out || !zanth::text::isValidUtf8(*out)) return std::nullopt;
    return out;
}

}  // namespace detail

namespace {

constexpr std::size_t kMaxNameCharacters = 200;
// Leaves room for " (9999)" and ".fetchwell.part.meta.json" within Linux's 255-byte names.
constexpr std::size_t kMaxNameBytes = 200;

// Dots are not listed here because their meaning depends on position; sanitizeFileName deals with
// leading and doubled dots in separate steps.
bool isReservedInName(char32_t c) {
    switch (c) {
        case U'/':
        case U':':
        case U'\\':
        case U'*':
        case U'?':
        case U'"':
        case U'<':
        case U'>':
        case U'|':
        case U'\0': return true;
        default: break;
    }
    return zanth::text::isControlOrFormat(c);
}

// The longest prefix of at most maxBytes bytes that ends on a character boundary; inside a
// single oversized character (a long run of combining marks) it falls back to a code point
// boundary so that something is kept.
std::string_view prefixWithinBytes(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    auto bounds = zanth::text::graphemeBoundaries(s);
    std::size_t cut = 0;
    // The boundaries are taken as ascending byte offsets, so the last one that fits is the longest
    // whole-character prefix.
    for (auto b : bounds) {
        if (b > maxBytes) break;
        cut = b;
    }
    if (cut == 0) {
        // No character boundary fits. `s` is longer than maxBytes here, so s[cut] is a valid
        // index; the loop steps back over UTF-8 continuation bytes (binary 10xxxxxx) until the cut
        // stands before a lead byte.
        cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0u) == 0x80u) --cut;
    }
    return s.substr(0, cut);
}

// Cuts a name to maxBytes, keeping its extension when the extension leaves room for a stem.
std::string shortenToBytes(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes) return std::string(name);
    auto ext = detail::pathExtension(name);
    // The 2 is one byte for the dot and one for the shortest possible stem. With a limit of 200
    // and the extension "zip", the stem gets 200 - 1 - 3 = 196 bytes. An extension too long for
    // this is treated as ordinary text and cut with the rest.
    if (!ext.empty() && ext.size() + 2 <= maxBytes) {
        auto stem = prefixWithinBytes(detail::deletingPathExtension(name), maxBytes - 1 - ext.size());
        // The stem can still come out empty when its first character needs more bytes than are
        // left; the name is then cut as a whole.
        if (!stem.empty()) return std::string(stem) + "." + std::string(ext);
    }
    return std::string(prefixWithinBytes(name, maxBytes));
}

std::string limitNameLength(const std::string& name) {
    if (name.size() <= kMaxNameBytes && name.size() <= kMaxNameCharacters) return name;  // bytes >= characters
    // Few enough characters but too many bytes, as with 100 characters of three bytes each: only
    // the byte limit has work to do.
    if (zanth::text::graphemeCount(name) <= kMaxNameCharacters) return shortenToBytes(name, kMaxNameBytes);
    auto ext = detail::pathExtension(name);
    if (ext.empty()) {
        return std::string(prefixWithinBytes(zanth::text::graphemePrefix(name, kMaxNameCharacters), kMaxNameBytes));
    }
    auto extCharacters = static_cast<std::int64_t>(zanth::text::graphemeCount(ext));
    // Computed signed, since an extension of more than 195 characters would wrap an unsigned
    // subtraction to a huge number. "pdf" keeps 192 stem characters, 196 in all with the dot. A
    // very long extension still leaves 16 for the stem, which may exceed 200 characters until the
    // byte cut below; 200 bytes can't hold more than 200 characters.
    auto keep = static_cast<std::size_t>(std::max<std::int64_t>(195 - extCharacters, 16));
    std::string cut =
        std::string(zanth::text::graphemePrefix(detail::deletingPathExtension(name), keep)) + "." + std::string(ext);
    return shortenToBytes(cut, kMaxNameBytes);
}

// The pieces are views into `s`, so the text behind it must outlive them. "a//b/" gives "a" and
// "b".
std::vector<std::string_view> splitDroppingEmpty(std::string_view s, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= s.size()) {
        auto end = s.find(separator, start);
        if (end == std::string_view::npos) end = s.size();
        if (end > start) pieces.push_back(s.substr(start, end - start));
        // When the last piece ends at s.size(), this moves `start` one past it, which is what ends
        // the loop.
        start = end + 1;
    }
    return pieces;
}

bool nothingExistsAtRoute(const fs::path& p) {
    std::error_code ec;
    // lstat: a dangling symbolic link still takes the name.
    auto status = fs::symlink_status(p, ec);
    // Only a definite "not found" makes a name free. A lookup that fails for another reason, such
    // as denied permission, has a different type, so the name counts as taken.
    return status.type() == fs::file_type::not_found;
}

// Every name in the folder, composed (NFC).
std::unordered_set<std::string> composedNamesIn(const fs::path& directory) {
    std::unordered_set<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: it gives an empty
    // set, and a listing that breaks off gives the names read so far.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(zanth::text::composed(it->path().filename().string()));
    }
    return names;
}

}  // namespace

std::optional<std::string> SmartFolderRouter::existingNameLike(const fs::path& directory, std::string_view fileName) {
    const std::string name(fileName);
    // A direct lookup settles the usual case without reading the folder, and returns the name as
    // the caller spelled it. Only when it finds nothing are the entries compared one by one, and
    // then the spelling on disk is returned.
    if (!nothingExistsAtRoute(directory / name)) return name;
    const std::string wanted = zanth::text::composed(name);
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string listed = it->path().filename().string();
        if (zanth::text::composed(listed) == wanted) return listed;
    }
    return std::nullopt;
}

bool SmartFolderRouter::isNameTaken(const fs::path& path) {
    return existingNameLike(path.parent_path(), path.filename().string()).has_value();
}

std::string SmartFolderRouter::sanitizeFileName(std::string_view input) {
    // Invalid bytes are replaced first, so the code point loop below can rely on valid UTF-8.
    const std::string original = zanth::text::decodeUtf8Lossy(input);
    std::string slashed = original;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    auto pieces = splitDroppingEmpty(slashed, '/');
    // Only the last non-empty component counts: "C:\\dir\\a.zip" gives "a.zip". A text made of
    // slashes alone has no component and is kept whole, so its slashes turn into "_" below.
    const std::string chosen = pieces.empty() ? original : std::string(pieces.back());

    std::string replaced;
    replaced.reserve(chosen.size());
    for (std::size_t i = 0; i < chosen.size();) {
        std::size_t start = i;
        auto c = zanth::text::nextCodePoint(chosen, i);  // valid: decoded lossily above
        if (c && isReservedInName(*c)) {
            replaced.push_back('_');
        } else {
            replaced.append(chosen, start, i - start);
        }
    }

    std::string trimmed = zanth::text::trimWhitespaceAndNewlines(replaced);
    // Dots go after the whitespace, since trimming " .name" is what brings its dot to the front. A
    // name of dots alone becomes empty here and ends as "download.bin".
    auto firstKept = trimmed.find_first_not_of('.');
    trimmed.erase(0, firstKept == std::string::npos ? trimmed.size() : firstKept);

    std::string noDoubleDots;
    noDoubleDots.reserve(trimmed.size());
    for (std::size_t i = 0; i < trimmed.size();) {
        // Each pair of dots becomes one "_", read from the left: "a...b" gives "a_.b". Copying
        // byte by byte is enough, because a dot's byte never occurs inside a multi-byte UTF-8
        // character.
        if (trimmed.compare(i, 2, "..") == 0) {
            noDoubleDots.push_back('_');
            i += 2;
        } else {
            noDoubleDots.push_back(trimmed[i++]);
        }
    }

    std::string result = limitNameLength(noDoubleDots);
    if (result.empty()) return "download.bin";
    return result;
}

std::string SmartFolderRouter::sanitizeTitle(std::string_view title) {
    std::string flat(title);
    // Replacing the slashes beforehand leaves sanitizeFileName a single component, so it has
    // nothing to drop.
    std::replace(flat.begin(), flat.end(), '/', '_');
    std::replace(flat.begin(), flat.end(), '\\', '_');
    return sanitizeFileName(flat);
}

std::string SmartFolderRouter::sanitizeSubfolder(std::string_view subfolder) {
    std::string slashed(subfolder);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    std::string joined;
    for (auto piece : splitDroppingEmpty(slashed, '/')) {
        std::string part = zanth::text::trimWhitespaceAndNewlines(piece);
        // Skipped before sanitizing, because sanitizeFileName never returns an empty name: ".."
        // would come back as a folder called "download.bin". "../Movies\\HD/" gives "Movies/HD".
        if (part.empty() || part == "." || part == "..") continue;
        if (!joined.empty()) joined.push_back('/');
        joined += sanitizeFileName(part);
    }
    return joined;
}

SmartFolderRouter::ListedNames SmartFolderRouter::listComposedNames(const fs::path& directory) {
    return composedNamesIn(directory);
}

bool SmartFolderRouter::isNameTaken(const fs::path& path, const ListedNames& listed) {
    return !nothingExistsAtRoute(path) || listed.contains(zanth::text::composed(path.filename().string()));
}

fs::path SmartFolderRouter::uniqueDestinationURL(const fs::path& directory, std::string_view givenName,
                                                 const std::function<bool(const fs::path&)>& alsoTaken) {
    return uniqueDestinationURL(directory, givenName, alsoTaken, nullptr);
}

namespace {

// The first of `fileName`, "stem (1).ext" ... "stem (9999).ext" from the one numbered `from` on
// (0: the name itself) that `free` takes, else a name prefixed with a fresh UUID; `numbered` gets
// the number of the name picked (10000 for the UUID one).
fs::path firstFreeName(const fs::path& directory, std::string_view givenName,
                       const std::function<bool(const fs::path&)>& free, int from, int* numbered) {
    // A name that is not one plain component could leave the folder: make it safe first.
    std::string safeName;
    // The view of "/\0" is given its length 2 because a plain literal would end at the NUL and
    // leave only the slash to be searched for.
    if (givenName.empty() || givenName == "." || givenName == ".." ||
        givenName.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        safeName = SmartFolderRouter::sanitizeFileName(givenName);
        givenName = safeName;
    }
    const std::string_view fileName = givenName;
    constexpr int lastNumber = 9999;
    if (from <= 0) {
        fs::path first = directory / fs::path(std::string(fileName));
        if (free(first)) {
            if (numbered != nullptr) *numbered = 0;
            return first;
        }
    }

    const std::string stem(detail::deletingPathExtension(fileName));
    const std::string ext(detail::pathExtension(fileName));
    // Starts at 1 even for `from` 0, as the bare name was tried above: "clip.mp4" goes on to "clip
    // (1).mp4". A `from` above 9999 skips the loop and goes straight to the UUID name.
    for (int n = std::max(from, 1); n <= lastNumber; ++n) {
        std::string candidate = stem + " (" + zanth::number::formatInteger(n) + ")";
        if (!ext.empty()) candidate += "." + ext;
        fs::path url = directory / fs::path(candidate);
        if (free(url)) {
            if (numbered != nullptr) *numbered = n;
            return url;
        }
    }
    if (numbered != nullptr) *numbered = lastNumber + 1;
    // Kept as long as a numbered name at most, so the part file's companions still fit.
    constexpr std::size_t uuidPrefixBytes = 37;
    // 37 is the 36 characters of a UUID plus the "-". The 7 is the length of " (9999)", so the
    // whole name may take 207 bytes, of which 207 - 37 = 170 are left for the old name.
    std::string rest = shortenToBytes(fileName, kMaxNameBytes + 7 - uuidPrefixBytes);
    return directory / fs::path(zanth::ZanthUUID::random().uuidString() + "-" + rest);
}

}  // namespace

fs::path SmartFolderRouter::uniqueDestinationURL(const fs::path& directory, std::string_view givenName,
                                                 const std::function<bool(const fs::path&)>& alsoTaken,
                                                 const ListedNames* listed) {
    // The cheap test first: many tasks of one name would otherwise cost a look at the disk each.
    // The folder is listed once (unless the caller did), for names that differ only in composition.
    std::optional<std::unordered_set<std::string>> composedNames;
    auto free = [&](const fs::path& url) {
        if ((alsoTaken && alsoTaken(url)) || !nothingExistsAtRoute(url)) return false;
        // The listing waits until a candidate has passed both tests above, so a name refused by
        // them costs no directory read. It then stays in `composedNames` for the candidates that
        // follow.
        if (listed == nullptr && !composedNames) composedNames = composedNamesIn(directory);
        const ListedNames& names = listed != nullptr ? *listed : *composedNames;
        return !names.contains(zanth::text::composed(url.filename().string()));
    };
    return firstFreeName(directory, givenName, free, 0, nullptr);
}

fs::path SmartFolderRouter::uniqueListedDestination(const fs::path& directory, std::string_view fileName,
                                                    const std::function<bool(const fs::path&)>& alsoTaken,
                                                    const ListedNames& listed, int* nextNumber) {
    auto free = [&](const fs::path& url) {
        return !(alsoTaken && alsoTaken(url)) && !listed.contains(zanth::text::composed(url.filename().string()));
    };
    int numbered = 0;
    // `listed` is never updated with the name picked. A caller choosing several names must pass a
    // `nextNumber` kept for that folder and name, or have `alsoTaken` report earlier picks;
    // otherwise the same name comes back.
    fs::path chosen = firstFreeName(directory, fileName, free, nextNumber != nullptr ? *nextNumber : 0, &numbered);
    // If the bare name was free, the next search starts at 1; if "a (4).zip" was picked, at 5.
    if (nextNumber != nullptr) *nextNumber = numbered + 1;
    return chosen;
}

RoutedDestination SmartFolderRouter::resolveDestination(std::string_view fileName, std::string_view sourceURL,
                                                        const fs::path& baseDirectory,
                                                        const std::vector<SmartFolderRule>& rules,
                                                        bool smartFoldersEnabled) {
    RoutedDestination destination = resolveFolder(fileName, sourceURL, baseDirectory, rules, smartFoldersEnabled);
    destination.fileURL = uniqueDestinationURL(destination.directoryURL, destination.sanitizedFileName);
    // The free name may carry a number or a UUID, so the name field is taken again from the path
    // to keep the two in step.
    destination.sanitizedFileName = destination.fileURL.filename().string();
    return destination;
}

RoutedDestination SmartFolderRouter::resolveFolder(std::string_view fileName, std::string_view sourceURL,
                                                   const fs::path& baseDirectory,
                                                   const std::vector<SmartFolderRule>& rules,
                                                   bool smartFoldersEnabled) {
    const std::string safeName = sanitizeFileName(fileName);
    // Composed on both sides, so an extension or a host filter pasted with its accents as
    // separate marks matches; the case stays as stored (only the rule's own lower-casing applies).
    const std::string ext = zanth::text::composed(zanth::text::lowercased(detail::pathExtension(safeName)));
    // A link without a readable host gives an empty text, in which no host filter is found, so
    // only the rules without a filter can match.
    const std::string host = zanth::text::composed(detail::lowercasedHost(sourceURL).value_or(""));
    auto listsExtension = [&ext](const SmartFolderRule& rule) {
        return std::any_of(rule.extensions.begin(), rule.extensions.end(),
                           [&ext](const std::string& listed) { return zanth::text::composed(listed) == ext; });
    };

    const SmartFolderRule* matched = nullptr;
    if (smartFoldersEnabled) {
        for (const auto& rule : rules) {
            // First pass: enabled rules with a host filter. They are tried before the others
            // whatever their place in the list, and among them the first match wins.
            if (!rule.isEnabled || !rule.domainContains || rule.domainContains->empty()) continue;
            // The filter may stand anywhere in the host: "example" matches "cdn.example.org".
            if (host.find(zanth::text::composed(*rule.domainContains)) == std::string::npos) continue;
            // An empty extension list on a host rule means every file from that host.
            if (rule.extensions.empty() || listsExtension(rule)) {
                matched = &rule;
                break;
            }
        }
        if (matched == nullptr && !ext.empty()) {
            for (const auto& rule : rules) {
                // Second pass: rules whose host filter is absent or empty. These need a listed
                // extension, so one with an empty list matches nothing.
                if (!rule.isEnabled || (rule.domainContains && !rule.domainContains->empty())) continue;
                if (listsExtension(rule)) {
                    matched = &rule;
                    break;
                }
            }
        }
    }

    RoutedDestination destination;
    destination.directoryURL = baseDirectory;
    if (matched != nullptr) {
        destination.matchedRuleName = matched->name;
        std::string subfolder = sanitizeSubfolder(matched->destinationSubfolder);
        // A matched rule whose subfolder has nothing usable still reports its name, but the file
        // stays in the base folder.
        if (!subfolder.empty()) {
            // The subfolder never begins with "/", since sanitizeSubfolder drops empty pieces.
            // That matters because joining an absolute path would replace the base folder instead
            // of extending it.
            destination.directoryURL = baseDirectory / fs::path(subfolder);
            destination.subfolder = subfolder;
        }
    }
    destination.fileURL = destination.directoryURL / fs::path(safeName);
    destination.sanitizedFileName = safeName;
    return destination;
}

}  // namespace fetchwell
