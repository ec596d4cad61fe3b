#include "core/model/PartFileNames.h"

#include "kit/platform/NumberFormat.h"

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

}  // namespace fetchwell::PartFileNames
