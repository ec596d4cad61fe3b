/*
 * Builds the hidden names of a download's files and takes such names apart again, so that an entry
 * found in a folder can be tied to its task by name alone. Building appends to a "." and the task
 * id; recognising cuts a name down from both ends and accepts it only when a task id is left. Both
 * sides share the suffix constants, but a change in the form of a name has to be made in each. A
 * separate check knows the media tool's temporary names by their pattern and yields no task id.
 */
#include "core/model/PartFileNames.h"

#include <array>

#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell::PartFileNames {

// Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
std::string hiddenPartName(std::string_view taskID) {
    // The id is used as given. One in lower case makes a name that partNameTaskID does not
    // recognise.
    std::string name = ".";
    name += taskID;
    name += partSuffix;
    return name;
}

// The number is not checked here, while partNameTaskID reads a single digit from 2 to 9. A file
// named with 1 or 10 would not be found again as a part.
std::string besidePartName(std::string_view taskID, int number) {
    std::string name = ".";
    name += taskID;
    name += ".";
    name += zanth::number::formatInteger(number);
    name += partSuffix;
    return name;
}

std::filesystem::path resumeMapPath(const std::filesystem::path& partPath) {
    std::filesystem::path path = partPath;
    // Path += joins the text as it is; /= would put a separator before the suffix and name an
    // entry inside the part file.
    path += resumeMapSuffix;
    return path;
}

namespace {

// A task id as ZanthUUID::uuidString writes it: 36 characters, upper-case hexadecimal digits
// and hyphens at their places.
bool isTaskIDText(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// "." + task id + `suffix`, the id returned.
std::optional<std::string_view> hiddenTaskIDBefore(std::string_view name, std::string_view suffix) {
    if (!name.starts_with('.') || !name.ends_with(suffix)) return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(suffix.size());
    if (!isTaskIDText(name)) return std::nullopt;
    return name;
}

}  // namespace

// The id returned is a view into `name`, so it must not outlive the caller's text.
std::optional<std::string_view> partNameTaskID(std::string_view name) {
    // Taken off first, so a part file and its resume map give the same id. The predicates below
    // look at this suffix again to tell the two apart.
    if (name.ends_with(resumeMapSuffix)) name.remove_suffix(resumeMapSuffix.size());
    if (auto id = hiddenTaskIDBefore(name, partSuffix)) return id;
    // ".<id>.<n>.fetchwell.part", n from 2 to 9 as besidePartName makes it.
    if (name.size() < partSuffix.size() + 2) return std::nullopt;
    const std::string_view numbered = name.substr(0, name.size() - partSuffix.size());
    const char number = numbered.back();
    if (number < '2' || number > '9' || numbered[numbered.size() - 2] != '.') return std::nullopt;
    return hiddenTaskIDBefore(name.substr(0, numbered.size() - 2), "");
}

bool isPartName(std::string_view name) { return !name.ends_with(resumeMapSuffix) && partNameTaskID(name); }

bool isResumeMapName(std::string_view name) { return name.ends_with(resumeMapSuffix) && partNameTaskID(name); }

std::string mediaWorkFolderName(std::string_view taskID) {
    std::string name = ".";
    name += taskID;
    name += mediaWorkFolderSuffix;
    return name;
}

std::optional<std::string_view> mediaWorkFolderTaskID(std::string_view name) {
    return hiddenTaskIDBefore(name, mediaWorkFolderSuffix);
}

bool isMediaWorkFolderName(std::string_view name) { return mediaWorkFolderTaskID(name).has_value(); }

namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    // The sizes are compared first because the subtraction would wrap round for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() &&
           zanth::text::equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isAlphanumericASCII(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "<name>.f<format id>.<ext>": format ids are numbers ("f137") or a protocol and a label
// ("fhls-720p", "fdash-video_1").
bool isPerFormatPiece(std::string_view name) {
    // "Clip.f137.mp4" splits into "mp4", then "f137", and passes because "137" is all digits.
    // "Clip.fhls-720p.mp4" passes by its protocol, while "Clip.final.mp4" fails, "inal" being
    // neither.
    auto lastDot = name.rfind('.');
    if (lastDot == std::string_view::npos || lastDot == 0) return false;
    auto ext = name.substr(lastDot + 1);
    if (ext.empty() || ext.size() > 5) return false;
    for (char c : ext) {
        if (!isAlphanumericASCII(c)) return false;
    }
    auto stem = name.substr(0, lastDot);
    auto pieceDot = stem.rfind('.');
    if (pieceDot == std::string_view::npos) return false;
    auto id = stem.substr(pieceDot + 1);
    // At least one character must follow the "f": an empty rest would pass the digit loop below,
    // which starts from true.
    if (id.size() < 2 || id[0] != 'f') return false;
    id.remove_prefix(1);
    bool allDigits = true;
    for (char c : id) allDigits = allDigits && c >= '0' && c <= '9';
    if (allDigits) return true;
    static constexpr std::array<std::string_view, 6> kProtocols{"hls-", "dash-", "http-", "https-", "mp4-", "webm-"};
    for (auto protocol : kProtocols) {
        if (id.starts_with(protocol) && id.size() > protocol.size()) return true;
    }
    return false;
}

}  // namespace

bool isMediaToolTemporaryName(std::string_view name) {
    if (name.empty()) return false;
    if (endsWithIgnoringCase(name, ".part") || endsWithIgnoringCase(name, ".ytdl")) return true;
    // Looked for anywhere, since the fragment number follows it, and in this exact case, unlike
    // the endings above.
    if (name.find(".part-Frag") != std::string_view::npos) return true;
    const std::filesystem::path path(name);
    // "clip.temp.mp4" has the stem "clip.temp", whose own extension is ".temp". A plain
    // "clip.temp" does not match here, as its stem is just "clip".
    if (!path.extension().empty() &&
        zanth::text::equalsIgnoringCase(path.stem().extension().string(), std::string_view(".temp"))) {
        return true;
    }
    return isPerFormatPiece(name);
}

}  // namespace fetchwell::PartFileNames
