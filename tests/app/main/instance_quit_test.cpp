// A later start's hand-over that the running instance's quit comes before: through the real
// channel to a real view model, the links it took are kept, and the later start's words say where.

#include "app/handover/InstanceHandOver.h"
#include "app/handover/UnsavedLinksFile.h"
#include "app/main/InstanceChannel.h"
#include "kit/platform/FileIO.h"

#include "tests/app/viewmodel/ViewModelHarness.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <unistd.h>

namespace fetchwell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::pumpUntil;
using test::ViewModelHarness;

// A private folder for the socket and the lists of links, as the instance's folder is.
fs::path privateTestFolder(const std::string& name) {
    const fs::path folder = test::makeTempDir(name);
    ::chmod(folder.c_str(), 0700);
    return folder;
}

// The running side: a server whose handler keeps what it took, for the test to hand to the view
// model when the stage it means is set up.
struct RunningSide {
    explicit RunningSide(const fs::path& folder) : socketPath(folder / "instance") {
        std::string error;
        EXPECT_TRUE(server.listen(&error)) << error;
    }
    fs::path socketPath;
    std::optional<std::pair<InstanceMessage, InstanceReply>> taken;
    InstanceServer server{socketPath, [this](InstanceMessage message, InstanceReply reply) {
                              taken.emplace(std::move(message), std::move(reply));
                          }};
};

using SenderResult = std::pair<ForwardOutcome, std::string>;

std::future<SenderResult> sendLater(const fs::path& socketPath, InstanceMessage message) {
    return std::async(std::launch::async, [socketPath, message = std::move(message)] {
        std::string error;
        const ForwardOutcome outcome = forwardToRunningInstance(socketPath, message, 5s, &error);
        return SenderResult{outcome, error};
    });
}

bool senderAnswered(std::future<SenderResult>& sender) { return sender.wait_for(0ms) == std::future_status::ready; }

std::vector<std::string> numberedLinks(const std::string& stem, int count) {
    std::vector<std::string> links;
    for (int i = 0; i < count; ++i)
        links.push_back("https://files.example.com/" + stem + "/" + std::to_string(i) + ".bin");
    return links;
}

std::string asLines(const std::vector<std::string>& links) {
    std::string text;
    for (const std::string& link : links) text += link + "\n";
    return text;
}

// The state file's links, as its JSON writes them.
bool stateHolds(const std::string& state, const std::string& link) {
    std::string escaped;
    for (const char ch : link) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
    return state.find("\"" + escaped + "\"") != std::string::npos ||
           state.find("\"" + link + "\"") != std::string::npos;
}

[[noreturn]] void diskIsFull(const fs::path& path) {
    throw fs::filesystem_error("cannot write", path, std::make_error_code(std::errc::no_space_on_device));
}

// The quit comes at each stage of a hand-over: its list taken but not yet held (the read of its
// file under way or not yet taken up), the held-links file partly written when the disk failed
// it, and a list queued in part. Every link is then in the state file or the held-links file,
// and the later start, which waited, is told the held-links file that has them; none is told
// saved, or sent to look for links somewhere that lacks them.
TEST(InstanceQuit, AQuitAtAnyStageOfAHandOverKeepsItsLinksAndTellsTheLaterStartWhere) {
    enum class Stage { takenNotHeld, heldFilePartlyWritten, queuedInPart };
    struct Case {
        const char* name;
        Stage stage;
    };
    const Case cases[] = {
        {"list taken, not yet held", Stage::takenNotHeld},
        {"held-links file partly written", Stage::heldFilePartlyWritten},
        {"list queued in part", Stage::queuedInPart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = privateTestFolder("quit-stage");
        const fs::path held = folder / "held-links.txt";
        const std::vector<std::string> links = numberedLinks("stage", c.stage == Stage::queuedInPart ? 5 : 40);
        const fs::path listFile = folder / "list.txt";
        test::writeFile(listFile, asLines(links));

        auto gate = std::make_shared<test::OnceGate>();
        auto heldWrites = std::make_shared<std::atomic<int>>(0);
        auto halfWritten = std::make_shared<std::string>();
        ViewModelHarness::Config config;
        config.customize = [&](FetchwellViewModel::Options& options) {
            options.heldLinksFile = held;
            options.sheetsShown = c.stage != Stage::queuedInPart;
            options.writeLinksAside = [folder](const std::vector<std::string>& aside, std::string& why) {
                return writeUnsavedLinksFile(folder, aside, why);
            };
            if (c.stage == Stage::heldFilePartlyWritten) {
                // The first write stops half way and fails; the quit's write lands.
                options.heldLinksWriteFile = [gate, heldWrites, halfWritten](const fs::path& path,
                                                                             const std::string& text) {
                    if (heldWrites->fetch_add(1) > 0) {
                        zanth::writeFileAtomically(path, text);
                        return;
                    }
                    *halfWritten = text.substr(0, text.size() / 2);
                    test::writeFile(path, *halfWritten);
                    gate->pass();
                    diskIsFull(path);
                };
            }
        };
        if (c.stage == Stage::queuedInPart) {
            config.customizeCoordinator = [gate](DownloadCoordinator::Options& options) {
                options.enqueueBatchLinks = 2;
                options.betweenEnqueueBatches = [gate](std::size_t) { gate->pass(); };
            };
        }
        std::string state;
        std::future<SenderResult> later;
        {
            ViewModelHarness h(config);
            RunningSide running(folder);
            InstanceMessage message;
            if (c.stage == Stage::queuedInPart) {
                message.urls = links;
            } else {
                message.files = {listFile};
            }
            later = sendLater(running.socketPath, message);
            ASSERT_TRUE(pumpUntil([&] { return running.taken.has_value(); }));
            handOverToViewModel(*h.vm, std::move(running.taken->first), running.taken->second);
            switch (c.stage) {
                case Stage::takenNotHeld:
                    // No turn of the event loop: the read's outcome never reaches the main thread.
                    break;
                case Stage::heldFilePartlyWritten:
                    ASSERT_TRUE(pumpUntil([&] {
                        std::lock_guard lock(gate->mutex);
                        return gate->holding;
                    }));
                    EXPECT_EQ(test::readFile(held), *halfWritten);
                    gate->release();
                    break;
                case Stage::queuedInPart: {
                    ASSERT_TRUE(gate->waitUntilHolding());
                    bool ended = false;
                    h.vm->prepareForTermination([&] { ended = true; });
                    gate->release();
                    ASSERT_TRUE(pumpUntil([&] { return ended; }));
                    break;
                }
            }
            EXPECT_FALSE(senderAnswered(later)) << "answered before the quit";
            h.vm.reset();
            running.server.close();
            ASSERT_TRUE(test::waitUntil([&] { return senderAnswered(later); })) << "the later start still waits";
            ASSERT_TRUE(h.coordinator->waitUntilStateWritten());
            state = test::readFile(h.stateFolder / "state.json");
        }
        const auto [outcome, error] = later.get();
        EXPECT_EQ(outcome, ForwardOutcome::refused) << error;
        EXPECT_EQ(error,
                  "the running Fetchwell quit before it added the arguments; the links it had not saved are "
                  "kept in " +
                      held.string() + " and come back when it starts again");
        const std::string heldText = test::heldLinksIn(held);
        for (std::size_t i = 0; i < links.size(); ++i) {
            SCOPED_TRACE(links[i]);
            const bool inState = stateHolds(state, links[i]);
            const bool inHeld = heldText.find(links[i] + "\n") != std::string::npos;
            EXPECT_TRUE(inState || inHeld) << "lost";
            if (c.stage == Stage::queuedInPart) {
                EXPECT_EQ(inHeld, !inState) << "the rest is kept, once";
            } else {
                EXPECT_TRUE(inHeld);
            }
        }
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

// A state folder that is full: a later start's list is answered as soon as the first batch is
// refused, not when its wait runs out, with every link of the list counted and listed (in a
// file of the user's, as there are many). The quit then keeps the links whose downloads the
// state file lacks, as links: in the held-links file when its folder still takes that, else in a
// file of their own beside the socket; its output says which.
TEST(InstanceQuit, AFullStateFolderAnswersTheWholeListAtOnceAndTheQuitKeepsItsLinks) {
    for (const bool heldFileTakesWrites : {false, true}) {
        SCOPED_TRACE(heldFileTakesWrites ? "the held-links file takes the links" : "it is full too");
        const fs::path folder = privateTestFolder("quit-full");
        const fs::path held = folder / "held-links.txt";
        const std::vector<std::string> links = numberedLinks("full-folder", 300);
        ViewModelHarness::Config config;
        config.writeFile = [](const fs::path& path, const std::string&) { diskIsFull(path); };
        config.customize = [&](FetchwellViewModel::Options& options) {
            options.heldLinksFile = held;
            if (!heldFileTakesWrites) {
                options.heldLinksWriteFile = [](const fs::path& path, const std::string&) { diskIsFull(path); };
            }
            options.sheetsShown = false;
            options.writeLinksAside = [folder](const std::vector<std::string>& aside, std::string& why) {
                return writeUnsavedLinksFile(folder, aside, why);
            };
        };
        ViewModelHarness h(config);
        RunningSide running(folder);
        std::future<SenderResult> later = sendLater(running.socketPath, {links, {}});
        ASSERT_TRUE(pumpUntil([&] { return running.taken.has_value(); }));
        handOverToViewModel(*h.vm, std::move(running.taken->first), running.taken->second);
        ASSERT_TRUE(pumpUntil([&] { return senderAnswered(later); })) << "no answer while the folder refuses writes";
        const auto [outcome, error] = later.get();
        EXPECT_EQ(outcome, ForwardOutcome::refused) << error;
        const std::string head =
            "the running Fetchwell could not save 300 link(s): its state folder takes no writes (filesystem error: "
            "cannot write: No space left on device";
        ASSERT_TRUE(error.starts_with(head)) << error;
        const std::string listed = "; they are listed in ";
        const std::size_t at = error.find(listed);
        ASSERT_NE(at, std::string::npos) << error;
        EXPECT_EQ(test::readFile(error.substr(at + listed.size())), asLines(links));
        fs::remove(error.substr(at + listed.size()));
        // Every link is in the task list, from memory.
        ASSERT_TRUE(pumpUntil([&] { return h.coordinator->currentTasks().size() == links.size(); }));

        testing::internal::CaptureStderr();
        h.vm.reset();
        const std::string told = testing::internal::GetCapturedStderr();
        fs::path keptIn = held;
        if (heldFileTakesWrites) {
            EXPECT_NE(told.find("fetchwell: 300 handed link(s) that the state file lacks are kept in " + held.string() +
                                " and taken up again at the next start\n"),
                      std::string::npos)
                << told;
            EXPECT_EQ(test::heldLinksIn(held), asLines(links));
        } else {
            const std::string said = "): 300 link(s) are not in the held-links file; they are listed in ";
            const std::size_t named = told.find(said);
            ASSERT_NE(named, std::string::npos) << told;
            keptIn = told.substr(named + said.size(), told.find('\n', named) - named - said.size());
            EXPECT_EQ(keptIn.parent_path(), folder);
            EXPECT_EQ(test::readFile(keptIn), asLines(links));
        }
        // The downloads the state file lacks are told with where their links are: those kept
        // above, not written a second time.
        testing::internal::CaptureStderr();
        h.coordinator.reset();
        const std::string quit = testing::internal::GetCapturedStderr();
        EXPECT_NE(quit.find("): 300 of the 300 download(s) are not in the state file; their links are kept in " +
                            keptIn.string() + "\n"),
                  std::string::npos)
            << quit;
        std::size_t lists = 0;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            if (entry.path().filename().string().starts_with("unsaved-links-")) ++lists;
        }
        EXPECT_EQ(lists, heldFileTakesWrites ? 0u : 1u);
    }
}

// The channel's own end: a message not yet read whole when the quit begins is dropped, so its
// sender hands it to the next instance; one told "taken" whose "go" the ended event loop never
// read is told that nothing was added.
TEST(InstanceQuit, WhatTheChannelTellsAMessageTheQuitCameBeforeItWasActedOn) {
    // The channel watches its socket on the event loop: the application is there before it.
    test::coreApplication();
    const fs::path folder = privateTestFolder("quit-channel");
    RunningSide running(folder);
    const auto connectTo = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, running.socketPath.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        timeval limit{
            static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(test::kStatePatience).count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return fd;
    };
    const auto heardUntilClosed = [](int fd) {
        std::string heard;
        char buffer[256];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            heard.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return heard;
    };
    // Half a message, and a whole one whose sender has not said "go" yet.
    const int half = connectTo();
    const std::string partial = "{\"urls\":[\"https://files.example.com/half";
    ASSERT_EQ(::send(half, partial.data(), partial.size(), MSG_NOSIGNAL), static_cast<ssize_t>(partial.size()));
    const int whole = connectTo();
    const std::string text = encodeInstanceMessage({{"https://files.example.com/whole.bin"}, {}, false, true});
    ASSERT_EQ(::send(whole, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    std::string taken;
    ASSERT_TRUE(pumpUntil([&] {
        char buffer[16];
        const ssize_t n = ::recv(whole, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) taken.append(buffer, static_cast<std::size_t>(n));
        return taken == "taken\n";
    }));

    running.server.stopListening();
    EXPECT_FALSE(fs::exists(running.socketPath)) << "a new start waits for the next instance";
    EXPECT_EQ(heardUntilClosed(half), "") << "closed unanswered: its sender may send it again";
    running.server.close();
    EXPECT_EQ(heardUntilClosed(whole),
              "unsaved Fetchwell quit before it added the arguments; nothing was added, so send them again once it "
              "has ended\n");
    EXPECT_FALSE(running.taken) << "acted on without its sender's go";
}

}  // namespace
}  // namespace fetchwell
