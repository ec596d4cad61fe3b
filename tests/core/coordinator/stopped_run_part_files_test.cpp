// Deleting a stopped run's part file after "relocate" or "remove": only the file that run held.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/coordinator/StoppedRunPartFiles.h"
#include "tests/support/TestSupport.h"

namespace fetchwell::test {
namespace {

namespace fs = std::filesystem;

struct StoppedPartCase {
    const char* name;
    // False means the files object is built while nothing lies at the part's name, so that run
    // held no file and whatever appears there later must stay.
    bool partWhenPinned;
    // What happens at the part's name between the command and the stopped run's end.
    std::function<void(const fs::path& part, const fs::path& map, const fs::path& victim)> meanwhile;
    bool partStays;
    // The map follows the part's name: it goes when the stopped run's part is still there or the
    // name is empty, and stays when something else has taken the name.
    bool mapStays;
};

class StoppedRunPartFilesTest : public ::testing::TestWithParam<StoppedPartCase> {};

TEST_P(StoppedRunPartFilesTest, RemovesOnlyTheFileTheStoppedRunHeld) {
    const StoppedPartCase& c = GetParam();
    const fs::path folder = makeTempDir("stopped");
    const fs::path part = folder / ".id.fetchwell.part";
    const fs::path map = folder / ".id.fetchwell.part.meta.json";
    const fs::path victim = makeTempDir("victim") / "notes.txt";
    writeFile(victim, "the user's own words");
    if (c.partWhenPinned) {
        writeFile(part, "stopped run's bytes");
        writeFile(map, "{}");
    }
    // This must come before the meanwhile step, because what lies at the name at this moment is
    // what the later removal is measured against.
    const StoppedRunPartFiles files(part.string());
    c.meanwhile(part, map, victim);

    files.remove();

    // The status is taken without following links, so a planted link counts as present by itself,
    // whatever became of its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(part)), c.partStays);
    EXPECT_EQ(fs::exists(map), c.mapStays);
    EXPECT_EQ(readFile(victim), "the user's own words");
}

// Removes before writing so that the name gets a new file instead of the old one with new
// contents. Removing a missing file is no error, so this also serves the case that began with no
// part.
void laterRun(const fs::path& part, const fs::path& map, const fs::path&) {
    fs::remove(part);
    fs::remove(map);
    writeFile(part, "later run's bytes");
    writeFile(map, "{\"later\":true}");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedRunPartFilesTest,
    ::testing::Values(
        StoppedPartCase{"leftAsItWas", true, [](const fs::path&, const fs::path&, const fs::path&) {}, false, false},
        StoppedPartCase{"aLaterRunsPartAtTheName", true, laterRun, true, true},
        StoppedPartCase{"aLaterRunsPartWhereNoneWas", false, laterRun, true, true},
        StoppedPartCase{"partGoneMapLeft", true,
                        [](const fs::path& part, const fs::path&, const fs::path&) { fs::remove(part); }, false, false},
        StoppedPartCase{"aLinkPlantedAtTheName", true,
                        [](const fs::path& part, const fs::path&, const fs::path& victim) {
                            // The name has to be freed first, since creating a link over an
                            // existing file fails.
                            fs::remove(part);
                            fs::create_symlink(victim, part);
                        },
                        true, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace fetchwell::test
