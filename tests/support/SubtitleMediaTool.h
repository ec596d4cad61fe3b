#pragma once

// A stand-in for the media tool that writes a video, Talk.mp4, and the subtitle tracks it is
// given into the output folder it is told (the last "-P"), as the tool writes converted tracks
// beside the video, then names the video on its final-file marker line. Each run's arguments are
// kept, one a line, in "arguments" beside it.

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace fetchwell::test {

// `tracks`: the part of each track's name after "Talk." ("en.srt") and its fixture under
// tests/fixtures ("subtitles/Talk.en.srt").
inline std::filesystem::path writeSubtitleMediaTool(const std::filesystem::path& folder,
                                                    const std::map<std::string, std::string>& tracks) {
    std::filesystem::create_directories(folder);
    for (const auto& [suffix, fixture] : tracks) {
        writeFile(folder / ("track." + suffix), readFile(testFixture(fixture)));
    }
    return writeScript(folder / "yt-dlp",
                       "for a in \"$@\"; do [ \"$a\" = --help ] && exit 0; done\n"
                       "here=$(dirname \"$0\")\n"
                       "printf '%s\\n' \"$@\" > \"$here/arguments\"\n"
                       "prev=; for a in \"$@\"; do [ \"$prev\" = -P ] && out=$a; prev=$a; done\n"
                       "printf 'video bytes' > \"$out/Talk.mp4\"\n"
                       "for t in \"$here\"/track.*; do\n"
                       "  [ -f \"$t\" ] && cp \"$t\" \"$out/Talk.${t##*/track.}\"\n"
                       "done\n"
                       "echo \"FETCHWELL_FILE:$out/Talk.mp4\"\n");
}

// The value that follows `option` in the stand-in's last run, or "" when it was not given.
inline std::string subtitleToolArgument(const std::filesystem::path& folder, const std::string& option) {
    std::istringstream lines(readFile(folder / "arguments"));
    std::string line;
    bool next = false;
    while (std::getline(lines, line)) {
        if (next) return line;
        next = line == option;
    }
    return {};
}

inline std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace fetchwell::test
