#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kit-ui/design/ZanthSymbols.h"
#include "tests/support/TestSupport.h"

namespace zanth::test {

// The process's QApplication on the offscreen platform, made inside the first test (after the
// test main has given the process its own HOME and XDG folders); built-in glyphs keep the pixels
// the same on every machine.
inline QApplication& feedbackApp() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kit-ui_feedback_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        ZanthSymbols::setThemeIconsEnabled(false);
        return made;
    }();
    return *app;
}

class FeedbackAppTeardown : public ::testing::Environment {
public:
    void TearDown() override { delete QApplication::instance(); }
};
inline ::testing::Environment* const kFeedbackAppTeardown =
    ::testing::AddGlobalTestEnvironment(new FeedbackAppTeardown);

// An xdg-open on PATH that appends each URL it is given to a log, one a line.
class FakeXdgOpen {
public:
    FakeXdgOpen() : folder_(fetchwell::test::makeTempDir("fake-xdg")), log_(folder_ / "opened.log") {
        fetchwell::test::writeScript(folder_ / "xdg-open", "printf '%s\\n' \"$1\" >> '" + log_.string() + "'");
        path_.emplace("PATH", folder_.string() + ":/usr/bin:/bin");
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        if (!std::filesystem::exists(log_)) return lines;
        std::istringstream in(fetchwell::test::readFile(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits for `count` URLs in all.
    std::vector<std::string> awaitOpened(std::size_t count) const {
        fetchwell::test::waitUntil([&] { return opened().size() >= count; });
        return opened();
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path log_;
    std::optional<fetchwell::test::ScopedEnv> path_;
};

class FeedbackUITest : public ::testing::Test {
protected:
    void SetUp() override { feedbackApp(); }
};

}  // namespace zanth::test
