// Options a newer extractor added are passed only to a binary whose "--help" lists them.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/media/MediaAdapterService.h"
#include "core/media/MediaToolOptionSupport.h"
#include "core/model/DownloadError.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

namespace fs = std::filesystem;

// A stand-in extractor that knows the options its help lists and, like an old tool, ends with
// "no such option" on any other optional one. Every run and every help request is recorded.
class StandInTool {
public:
    StandInTool(const std::string& helpLines, int helpExit) : dir_(test::makeTempDir("tool")) {
        std::string script = "#!/bin/sh\nd='" + dir_.string() + "'\n" +
                             "if [ \"$1\" = '--help' ]; then echo x >> \"$d/helps\"; printf '" + helpLines +
                             "'; exit " + std::to_string(helpExit) + "; fi\n" +
                             "printf '%s\\n' \"$@\" > \"$d/args\"\nout=''; prev=''\n"
                             "for a in \"$@\"; do\n"
                             "  [ \"$prev\" = '-P' ] && out=\"$a\"; prev=\"$a\"\n"
                             "  case \"$a\" in --js-runtimes|--impersonate)\n"
                             "    printf '%s' '" +
                             helpLines +
                             "' | grep -q -- \"$a \" || "
                             "{ echo \"yt-dlp: error: no such option: $a\" >&2; exit 2; } ;; esac\n"
                             "done\n"
                             "if [ -n \"$out\" ]; then printf 'm' > \"$out/Clip [x1].mp4\"; "
                             "echo \"FETCHWELL_FILE:$out/Clip [x1].mp4\"; exit 0; fi\n"
                             "echo '{\"title\":\"Clip\",\"duration\":3}'\n";
        test::writeFile(path(), script);
        ::chmod(path().c_str(), 0755);
    }
    fs::path path() const { return dir_ / "yt-dlp"; }
    std::vector<std::string> lastArguments() const {
        std::vector<std::string> lines;
        const std::string text = test::readFile(dir_ / "args");
        for (std::size_t start = 0; start < text.size();) {
            const auto end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
    bool lastRunHad(const std::string& argument) const {
        const auto args = lastArguments();
        return std::find(args.begin(), args.end(), argument) != args.end();
    }
    std::size_t helpRequests() const {
        std::error_code ec;
        if (!fs::exists(dir_ / "helps", ec)) return 0;
        const std::string text = test::readFile(dir_ / "helps");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    MediaAdapterService adapter() const {
        const fs::path tool = path();
        return MediaAdapterService([tool] { return std::optional<fs::path>(tool); },
                                   [] { return std::optional<fs::path>(); },
                                   [] {
                                       return std::optional<JSRuntimeInfo>(JSRuntimeInfo{"node", "/usr/bin/node"});
                                   });
    }

private:
    fs::path dir_;
};

TEST(MediaToolOptions, OptionalOptionsGoOnlyToToolsThatListThem) {
    struct Case {
        const char* name;
        std::string help;
        int helpExit;
        bool runtime, impersonate;
    };
    const std::vector<Case> cases = {
        {"an older tool knows neither", "  --proxy URL\\n  -O, --print TEMPLATE\\n", 0, false, false},
        {"knows the runtime option only", "  --js-runtimes RUNTIME\\n  --proxy URL\\n", 0, true, false},
        {"knows both", "  --js-runtimes RUNTIME\\n  --impersonate CLIENT\\n", 0, true, true},
        {"help fails: neither is risked", "  --js-runtimes RUNTIME\\n  --impersonate CLIENT\\n", 2, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const StandInTool tool(c.help, c.helpExit);
        const auto adapter = tool.adapter();
        // This site starts impersonated, so both optional options are asked for.
        const auto info =
            adapter.probeMetadata("https://kick.com/somechannel", {}, false, CookieBrowserSource::chrome, std::nullopt);
        EXPECT_EQ(info.title, "Clip");
        EXPECT_EQ(tool.lastRunHad("--js-runtimes"), c.runtime);
        EXPECT_EQ(tool.lastRunHad("node:/usr/bin/node"), c.runtime);
        EXPECT_EQ(tool.lastRunHad("--impersonate"), c.impersonate);
        EXPECT_EQ(tool.lastRunHad("chrome"), c.impersonate);
        EXPECT_EQ(tool.lastArguments().back(), "https://kick.com/somechannel");

        MediaDownloadRequest request;
        request.url = "https://video.example.com/watch?v=1";
        request.outputDirectory = test::makeTempDir("out");
        EXPECT_NO_THROW(adapter.downloadMedia(request));
        EXPECT_EQ(tool.lastRunHad("--js-runtimes"), c.runtime);
        // Asked once for both runs.
        EXPECT_EQ(tool.helpRequests(), 1u);
    }
}

TEST(MediaToolOptions, EachBinaryIsAskedOnceUntilItChanges) {
    const StandInTool tool("  --js-runtimes RUNTIME\\n", 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(MediaToolOptionSupport::knownOptions(tool.path()).count("--js-runtimes"), 1u);
    EXPECT_EQ(tool.helpRequests(), 1u);
    // A new binary at the same path (an update) is asked again.
    test::writeFile(tool.path(), "#!/bin/sh\necho x >> '" + tool.path().parent_path().string() +
                                     "/helps'\nprintf '  --proxy URL\\n'\n");
    EXPECT_EQ(MediaToolOptionSupport::knownOptions(tool.path()), (std::set<std::string>{"--proxy"}));
    EXPECT_EQ(tool.helpRequests(), 2u);
    EXPECT_TRUE(MediaToolOptionSupport::knownOptions(test::makeTempDir("none") / "yt-dlp").empty());
}

TEST(MediaToolOptions, HelpTextOptionsAreThoseThatBeginALine) {
    const std::string help =
        "Usage: yt-dlp [OPTIONS] URL [URL...]\n\n"
        "General Options:\n"
        "    -h, --help                      Print this help text and exit\n"
        "    -O, --print [WHEN:]TEMPLATE     Field name or output template to print to\n"
        "                                    screen; see also --progress-template\n"
        "    --no-playlist                   Download only the video; prefer --js-runtimes\n"
        "    -4, --force-ipv4                Make all connections via IPv4\n";
    EXPECT_EQ(MediaToolOptionSupport::parseHelpOptions(help),
              (std::set<std::string>{"--help", "--print", "--no-playlist", "--force-ipv4"}));
    EXPECT_EQ(MediaToolOptionSupport::withoutUnknownOptionalOptions(
                  {"--js-runtimes", "node:/n", "--proxy", "p", "--impersonate", "chrome", "https://x/"}, {"--proxy"}),
              (std::vector<std::string>{"--proxy", "p", "https://x/"}));
}

}  // namespace
}  // namespace fetchwell
