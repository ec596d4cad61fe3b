#include "core/model/PartFileNames.h"

#include <array>

#include "kit/platform/NumberFormat.h"
#include "kit/platform/UnicodeText.h"

namespace fetchwell::PartFileNames {

// Appended piece by piece: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
std::string hiddenPartName(std::string_view taskID) {
    std::string name = ".";
    name += taskID;
    name += partSuffix;
    return name;
}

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
    path += resumeMapSuffix;
    return path;
}

bool isPartName(std::string_view name) { return name.ends_with(partSuffix); }

bool isResumeMapName(std::string_view name) {
    if (!name.ends_with(resumeMapSuffix)) return false;
    name.remove_suffix(resumeMapSuffix.size());
    return isPartName(name);
}

std::string mediaWorkFolderName(std::string_view taskID) {
    std::string name = ".";
    name += taskID;
    name += mediaWorkFolderSuffix;
    return name;
}

bool isMediaWorkFolderName(std::string_view name) {
    return name.size() > mediaWorkFolderSuffix.size() + 1 && name.starts_with('.') &&
           name.ends_with(mediaWorkFolderSuffix);
}

namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           zanth::text::equalsIgnoringCase(text.substr(text.size() - suffix.size()), suffix);
}

bool isAlphanumericASCII(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// "<name>.f<format id>.<ext>": format ids are numbers ("f137") or a protocol and a label
// ("fhls-720p", "fdash-video_1").
bool isPerFormatPiece(std::string_view name) {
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
    if (name.find(".part-Frag") != std::string_view::npos) return true;
    const std::filesystem::path path(name);
    if (!path.extension().empty() &&
        zanth::text::equalsIgnoringCase(path.stem().extension().string(), std::string_view(".temp"))) {
        return true;
    }
    return isPerFormatPiece(name);
}

}  // namespace fetchwell::PartFileNames
