// The built fetchwell, windowless, told to quit while a later start's long list goes in.

#include "tests/app/main/ProgramHarness.h"

#include <gtest/gtest.h>

#include <map>

namespace fetchwell::test::program {
namespace {

const fs::path kQuittingFetchwell = FETCHWELL_PATH;

// How many tasks of the state file have each link.
std::map<std::string, int> stateFileLinkCounts(const fs::path& stateFile) {
    std::map<std::string, int> counts;
    std::string text;
    try {
        text = readFile(stateFile);
    } catch (const std::exception&) {
        return counts;
    }
    const Json state = Json::parse(text, nullptr, false);
    if (!state.is_object() || !state.contains("tasks") || !state["tasks"].is_array()) return counts;
    for (const Json& task : state["tasks"]) ++counts[task.value("urlString", "")];
    return counts;
}

// A SIGTERM once the running one has saved part of a later start's list: it ends, and the later
// start, which waited, says where the links it took are; every link is in the state file or
// there, and the next start queues those once, so the state file then holds each link once.
TEST(HandOverQuitProgram, ASigtermWhileALaterStartsListGoesInKeepsEveryLinkAndSaysWhere) {
    UserFolders user;
    const std::uint16_t port = freeLoopbackPort();
    auto first = std::make_unique<ChildProcess>(kQuittingFetchwell, std::vector<std::string>{"--background"},
                                                user.environment(port));
    ASSERT_TRUE(waitUntil([&] { return bridgeIsHealthy(port) || !first->isRunning(); }) && first->isRunning())
        << first->output();
    constexpr int count = 10000;
    std::vector<std::string> links;
    std::string list;
    for (int i = 0; i < count; ++i) {
        links.push_back("https://files.invalid/quit-list/" + std::to_string(i) + ".bin");
        list += links.back() + "\n";
    }
    writeFile(user.home() / "list.txt", list);
    ChildProcess later(kQuittingFetchwell, {"list.txt"}, user.environment(port), user.home());
    // Part of the list is saved: the quit comes while the rest goes in, or just after it all did.
    ASSERT_TRUE(waitUntil([&] {
        return stateFileLinkCounts(user.stateFile()).contains(links[0]) || !later.isRunning();
    })) << first->output();
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0) << first->output();
    const std::optional<int> laterCode = later.waitForExit();
    ASSERT_TRUE(laterCode) << later.output();
    const std::string said = later.output();

    const fs::path held = user.stateFile().parent_path() / "held-links.txt";
    std::map<std::string, int> saved = stateFileLinkCounts(user.stateFile());
    if (*laterCode == 0) {
        // Saved whole before the quit: nothing is kept aside.
        EXPECT_EQ(said, "");
        EXPECT_FALSE(fs::exists(held));
        for (const std::string& link : links) ASSERT_EQ(saved[link], 1) << link;
    } else {
        EXPECT_EQ(said,
                  "fetchwell: the running Fetchwell quit before it added the arguments; the links it had not "
                  "saved are kept in " +
                      held.string() + " and come back when it starts again\n");
        const std::string heldText = readFile(held);
        for (const std::string& link : links) {
            const bool inHeld = heldText.find(link + "\n") != std::string::npos;
            ASSERT_EQ(saved[link] + (inHeld ? 1 : 0), 1) << link << " is lost, or kept twice";
        }
    }
    EXPECT_EQ(first->output().find("are lost"), std::string::npos) << first->output();

    // The next start queues what was kept, and the state file then has every link once.
    first = std::make_unique<ChildProcess>(kQuittingFetchwell, std::vector<std::string>{"--background"},
                                           user.environment(port));
    ASSERT_TRUE(waitUntil([&] { return !fs::exists(held) || !first->isRunning(); })) << first->output();
    first->signal(SIGTERM);
    EXPECT_EQ(first->waitForExit(), 0) << first->output();
    saved = stateFileLinkCounts(user.stateFile());
    EXPECT_EQ(saved.size(), links.size());
    for (const std::string& link : links) ASSERT_EQ(saved[link], 1) << link;
}

}  // namespace
}  // namespace fetchwell::test::program
