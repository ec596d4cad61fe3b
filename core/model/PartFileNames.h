#pragma once

#include <filesystem>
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
// "*.fetchwell.part" and "*.fetchwell.part.meta.json".
bool isPartName(std::string_view name);
bool isResumeMapName(std::string_view name);

// A media-tool task's own hidden folder, ".<task id>.fetchwell.media": all the tool writes for
// the task lies there until its file is placed.
inline constexpr std::string_view mediaWorkFolderSuffix = ".fetchwell.media";
std::string mediaWorkFolderName(std::string_view taskID);
bool isMediaWorkFolderName(std::string_view name);
// The record, in a work folder, of the source version its unfinished files were fetched from.
inline constexpr std::string_view mediaSourceVersionName = ".fetchwell.source.json";
// What the media tool's temporary naming makes: "*.part", "*.ytdl", "*.part-Frag<n>",
// "*.temp.<ext>" and the per-format pieces it merges, "<name>.f<format id>.<ext>". Users name
// their own files so too: these are ours only inside a task's work folder.
bool isMediaToolTemporaryName(std::string_view name);

}  // namespace fetchwell::PartFileNames
