#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The names a download's files have while it runs: the hidden part file in the destination
// folder and the resume map beside it, and a media-tool task's hidden work folder. Every place that makes, finds or removes
// them spells them here.
namespace fetchwell::PartFileNames {

inline constexpr std::string_view partSuffix = ".fetchwell.part";
inline constexpr std::string_view resumeMapSuffix = ".meta.json";

// ".<task id>.fetchwell.part".
std::string hiddenPartName(std::string_view taskID);
// ".<task id>.<number>.fetchwell.part": for a run whose usual name holds something not ours.
std::string besidePartName(std::string_view taskID, int number);
// The resume map of the part file at `partPath`: the same path with ".meta.json" added.
std::filesystem::path resumeMapPath(const std::filesystem::path& partPath);
// Exactly the names above, a task id as we write it (upper-case UUID text) and nothing else:
// ".<task id>.fetchwell.part", ".<task id>.<2-9>.fetchwell.part", and the same with ".meta.json".
// The task id such a name carries, none for any other name.
std::optional<std::string_view> partNameTaskID(std::string_view name);
bool isPartName(std::string_view name);
bool isResumeMapName(std::string_view name);

// A media-tool task's own hidden folder, ".<task id>.fetchwell.media": all the tool writes for
// the task lies there until its file is placed.
inline constexpr std::string_view mediaWorkFolderSuffix = ".fetchwell.media";
std::string mediaWorkFolderName(std::string_view taskID);
// ".<task id>.fetchwell.media" exactly; the task id it carries, none for any other name.
std::optional<std::string_view> mediaWorkFolderTaskID(std::string_view name);
bool isMediaWorkFolderName(std::string_view name);
// The record, in a work folder, of the source version its unfinished files were fetched from.
inline constexpr std::string_view mediaSourceVersionName = ".fetchwell.source.json";
// What the media tool's temporary naming makes: "*.part", "*.ytdl", "*.part-Frag<n>",
// "*.temp.<ext>" and the per-format pieces it merges, "<name>.f<format id>.<ext>". Users name
// their own files so too: these are ours only inside a task's work folder.
bool isMediaToolTemporaryName(std::string_view name);

}  // namespace fetchwell::PartFileNames
