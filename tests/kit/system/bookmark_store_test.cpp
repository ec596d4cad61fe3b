/*
 * Checks a store that keeps folder paths as encoded entries in one map under a defaults key. Most
 * tests save through the store and then look at the result from two sides: the paths it resolves
 * and the raw map in the defaults, because an entry may stay stored without resolving. Saving
 * needs an absolute path that exists, so folders are created before they are saved.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kit/format/Base64.h"
#include "kit/system/ZanthSecurityBookmarkStore.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using zanth::ZanthBookmarkError;
using zanth::ZanthDefaults;
using zanth::ZanthSecurityBookmarkStore;

// Gives each test its own application name and folder tree, so entries stored by one test do not
// show up in another.
class BookmarkStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The running test's name becomes part of the defaults name. Two defaults objects built
        // from it within one test share the same stored data, which the locking test relies on.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        appName = std::string("Bookmarks-") + info->name();
        dir = fetchwell::test::makeTempDir("bookmarks");
        fs::create_directories(dir / "a" / "b");
        fs::create_directories(dir / "c");
    }

    std::string appName;
    fs::path dir;
};

TEST_F(BookmarkStoreTest, SavedPathsResolveSortedAndKeyedByStandardizedPath) {
    ZanthDefaults defaults(appName);
    ZanthSecurityBookmarkStore store("folders", defaults);
    EXPECT_TRUE(store.resolveAllBookmarks().empty());

    // Saved before "a" although it sorts after it, so the order checked below cannot come from
    // insertion.
    store.saveBookmark(dir / "c");
    // Standardizes to the folder "a", so the next save meets the same key and replaces the entry:
    // three saves leave two entries.
    store.saveBookmark(dir / "a" / "b" / ".." / ".");
    store.saveBookmark(dir / "a");
    const auto map = defaults.object("folders");
    ASSERT_TRUE(map && map->is_object());
    EXPECT_EQ(map->size(), 2u);
    const std::string key = (dir / "a").string();
    ASSERT_TRUE(map->contains(key));
    // The path is stored twice, in plain form as the key and inside base64-encoded JSON as the
    // value. Changing this format would make entries that are already stored unreadable.
    EXPECT_EQ((*map)[key], zanth::base64Encoded(R"({"path":")" + key + R"("})"));
    EXPECT_EQ(store.resolveAllBookmarks(), (std::vector<fs::path>{dir / "a", dir / "c"}));

    // Only the exact key removes an entry.
    store.removeBookmark((dir / "a" / ".").string());
    EXPECT_EQ(defaults.object("folders")->size(), 2u);
    store.removeBookmark(key);
    EXPECT_EQ(store.resolveAllBookmarks(), (std::vector<fs::path>{dir / "c"}));
}

TEST_F(BookmarkStoreTest, MissingPathsStayStoredButDoNotResolve) {
    ZanthDefaults defaults(appName);
    ZanthSecurityBookmarkStore store("folders", defaults);
    store.saveBookmark(dir / "c");
    store.saveBookmark(dir / "a" / "b");
    // Deleted only after saving, since a missing folder would have been refused.
    fs::remove(dir / "c");
    EXPECT_EQ(store.resolveAllBookmarks(), (std::vector<fs::path>{dir / "a" / "b"}));
    // Resolving filters its result but does not prune the stored map.
    EXPECT_TRUE(defaults.object("folders")->contains((dir / "c").string()));
}

TEST_F(BookmarkStoreTest, RelativeOrMissingPathsAreRefused) {
    ZanthDefaults defaults(appName);
    ZanthSecurityBookmarkStore store("folders", defaults);
    EXPECT_THROW(store.saveBookmark("relative/folder"), ZanthBookmarkError);
    EXPECT_THROW(store.saveBookmark(dir / "nowhere"), ZanthBookmarkError);
    // A refused save writes nothing, not even an empty map.
    EXPECT_FALSE(defaults.object("folders"));
}

TEST_F(BookmarkStoreTest, MalformedEntriesAreSkippedAndKept) {
    ZanthDefaults defaults(appName);
    // Each bad entry fails at a different step: not a string, not base64, not JSON, no "path"
    // member, and a path that is not absolute. Only the last entry is valid.
    const nlohmann::json stored = {
        {"/number", 5},
        {"/not-base64", "%%%"},
        {"/not-json", zanth::base64Encoded("{")},
        {"/no-path", zanth::base64Encoded(R"({"where":"/"})")},
        {"/relative", zanth::base64Encoded(R"({"path":"a/b"})")},
        {(dir / "c").string(), zanth::base64Encoded(R"({"path":")" + (dir / "c").string() + R"("})")},
    };
    defaults.set("folders", stored);
    ZanthSecurityBookmarkStore store("folders", defaults);
    EXPECT_EQ(store.resolveAllBookmarks(), (std::vector<fs::path>{dir / "c"}));

    store.saveBookmark(dir / "a");
    auto after = *defaults.object("folders");
    // Six entries become seven. Saving must carry over even those it cannot read, not rebuild the
    // map from the ones that resolve.
    EXPECT_EQ(after.size(), stored.size() + 1);
    for (const auto& [key, value] : stored.items()) EXPECT_EQ(after[key], value) << key;
    EXPECT_EQ(store.resolveAllBookmarks(), (std::vector<fs::path>{dir / "a", dir / "c"}));
}

TEST_F(BookmarkStoreTest, AValueThatIsNoMapIsNeverOverwritten) {
    ZanthDefaults defaults(appName);
    for (const auto& foreign : {nlohmann::json("text"), nlohmann::json::array({1, 2}), nlohmann::json(3)}) {
        defaults.set("folders", foreign);
        ZanthSecurityBookmarkStore store("folders", defaults);
        EXPECT_TRUE(store.resolveAllBookmarks().empty());
        // Saving reports the foreign value with an exception, while resolving and removing treat
        // it as holding no entries. In all three cases it stays as it was.
        EXPECT_THROW(store.saveBookmark(dir / "a"), ZanthBookmarkError);
        store.removeBookmark((dir / "a").string());
        EXPECT_EQ(defaults.object("folders"), foreign);
    }
}

TEST_F(BookmarkStoreTest, StoresOverTheSameFileAndKeyShareOneLock) {
    // Two stores, each over its own defaults object of the same file, saving at once: without a
    // shared lock one store's read-modify-write drops the other's entries.
    constexpr int kEach = 25;
    // All 50 folders must exist before the threads start, because saving refuses missing ones.
    for (int i = 0; i < 2 * kEach; ++i) fs::create_directories(dir / "many" / std::to_string(i));
    ZanthDefaults first(appName), second(appName);
    ZanthSecurityBookmarkStore storeA("folders", first), storeB("folders", second);
    std::thread a([&] {
        for (int i = 0; i < kEach; ++i) storeA.saveBookmark(dir / "many" / std::to_string(i));
    });
    std::thread b([&] {
        // The two ranges do not overlap, 0 to 24 and 25 to 49, so any lost write shows as a count
        // below 50.
        for (int i = kEach; i < 2 * kEach; ++i) storeB.saveBookmark(dir / "many" / std::to_string(i));
    });
    a.join();
    b.join();
    // Reading through the first store must also return what the second one saved.
    EXPECT_EQ(storeA.resolveAllBookmarks().size(), static_cast<std::size_t>(2 * kEach));
}

TEST_F(BookmarkStoreTest, ScopedAccessRunsTheOperation) {
    ZanthDefaults defaults(appName);
    // The store is const and holds no bookmark for the folder; the operation runs all the same.
    const ZanthSecurityBookmarkStore store("folders", defaults);
    int calls = 0;
    // The operation's return value is passed through to the caller.
    EXPECT_EQ(store.withScopedAccess(dir,
                                     [&] {
                                         ++calls;
                                         return 42;
                                     }),
              42);
    EXPECT_EQ(calls, 1);
    // An exception from the operation reaches the caller unchanged. The lambda names its return
    // type because a body that only throws would be deduced as void.
    EXPECT_THROW(store.withScopedAccess(dir, []() -> int { throw std::runtime_error("inner"); }), std::runtime_error);
}

}  // namespace
