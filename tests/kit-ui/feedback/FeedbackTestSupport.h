/*
 * Gives the feedback tests a shared fixture that prepares the application, and a way to see which
 * web addresses would have been opened. FakeXdgOpen writes a script into a temporary folder and
 * puts that folder first on PATH; the script logs its argument, and the test reads the log back.
 * It has to be alive before the code under test opens anything.
 */
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/kit-ui/design/DesignTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zanth::test {

// An xdg-open on PATH that appends each URL it is given to a log, one a line.
class FakeXdgOpen {
public:
    // log_ is built from folder_, so folder_ must stay declared before it.
    FakeXdgOpen() : folder_(fetchwell::test::makeTempDir("fake-xdg")), log_(folder_ / "opened.log") {
        fetchwell::test::writeScript(folder_ / "xdg-open", "printf '%s\\n' \"$1\" >> '" + log_.string() + "'");
        path_.emplace("PATH", folder_.string() + ":/usr/bin:/bin");
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        // The log does not exist until the first address is opened, which reads as an empty list.
        if (!std::filesystem::exists(log_)) return lines;
        std::istringstream in(fetchwell::test::readFile(log_));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // Waits for `count` URLs in all.
    std::vector<std::string> awaitOpened(std::size_t count) const {
        // The outcome of the wait is ignored, so fewer lines than asked for can come back; callers
        // check the size before indexing.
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
    void SetUp() override { designApp(); }
};

}  // namespace zanth::test
