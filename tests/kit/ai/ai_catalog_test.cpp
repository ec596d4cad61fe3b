/*
 * Tests the model registry, its cache files, local discovery and the store that publishes the
 * results, against HTTP servers run inside the test. CatalogRig ties a catalog server to a private
 * cache directory and a fallback path, and hands out registries that share them, so a second
 * registry stands for a restart. Tests plant cache files or swap a server's handler, then compare
 * returned values, files on disk and request counts. Registries from the rig read one fixed time,
 * so the age of a check depends on the timestamp in sync-meta.json.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "kit/ai/ZanthAIModelCatalogStore.h"
#include "kit/ai/ZanthAIModelRegistry.h"
#include "kit/platform/ISO8601.h"
#include "kit/platform/JsonSupport.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/kit/ai/AITestSupport.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/RawTcpClient.h"
#include "tests/support/TestSupport.h"

namespace zanth {
namespace {

using namespace std::chrono_literals;
using namespace zanth::aitest;
using fetchwell::test::HttpRequest;
using fetchwell::test::HttpResponse;
using fetchwell::test::makeTempDir;
using fetchwell::test::readFile;
using fetchwell::test::TestHttpServer;
using fetchwell::test::writeFile;
using nlohmann::json;
using Origin = ZanthAICatalogOrigin;

// The model id follows the version, so v1 carries the model m-v1. dump() writes no final newline,
// so the one added here makes a cache file that was serialised again differ from the body that was
// served.
std::string catalogText(const std::string& version, long long ttl = 3600) {
    return documentJson(json::array({modelJson("m-" + version)}), version, ttl).dump() + "\n";
}

// The registry's clock in these tests.
const std::chrono::system_clock::time_point kNow = std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + 9h;

// A negative argument gives a time after kNow: -3600s yields 10:00 on a day whose clock stands at
// 09:00 UTC.
std::string agoText(std::chrono::seconds ago) { return iso8601::formatUTC(kNow - ago); }

// The handler captures this and reads body and etag on each request, so a rig has to stay where it
// was built, and a change to either field shows in the next answer.
struct CatalogRig {
    TestHttpServer server;
    std::filesystem::path cache = makeTempDir("ai-cache");
    // Only the directory is created here. Until a test writes the file, the registry meets a
    // missing resource.
    std::filesystem::path fallback = makeTempDir("ai-res") / "ai-models-default.json";
    std::string body = catalogText("v1");
    // The quotes belong to the tag's value, as HTTP requires, and are compared along with the
    // rest.
    std::optional<std::string> etag = "\"e1\"";

    CatalogRig() {
        server.setHandler("/models.json", [this](const HttpRequest& request) {
            // The test of etag comes first because a missing header and an empty etag would
            // otherwise compare equal, and a plain request would be answered with 304.
            if (etag && request.header("If-None-Match") == etag) return HttpResponse::text(304, "");
            HttpResponse r = HttpResponse::text(200, body, "application/json");
            if (etag) r.headers.emplace_back("ETag", *etag);
            return r;
        });
    }
    // Each call builds a new registry over the same cache directory, with nothing carried over in
    // memory from an earlier one.
    std::unique_ptr<ZanthAIModelRegistry> registry(std::optional<std::filesystem::path> resource = std::nullopt) const {
        ZanthAIModelRegistry::Options o;
        o.cacheDirectory = cache;
        // The blanks around the address check that the registry trims it; sourceUrl is later
        // expected without them.
        o.remoteURLOverride = "  " + server.url("/models.json") + " ";
        o.fallbackResource = resource.value_or(fallback);
        o.now = [] { return kNow; };
        return std::make_unique<ZanthAIModelRegistry>(o);
    }
    // Counts requests from all registries of this rig, including those answered with 304.
    std::size_t fetches() const { return server.requestsFor("/models.json").size(); }
    void writeMeta(const json& meta) const { writeFile(cache / "sync-meta.json", meta.dump()); }
};

TEST(AIRegistry, FallbacksCacheAndRestart) {
    CatalogRig rig;
    // No cache and no resource: the built-in empty document.
    auto empty = rig.registry()->loadCurrent();
    EXPECT_EQ(empty.document.catalogVersion, "fallback");
    EXPECT_EQ(empty.document.ttlSeconds, 21600);
    EXPECT_TRUE(empty.document.models().empty());
    EXPECT_EQ(empty.meta.origin, Origin::bundled);
    EXPECT_EQ(empty.meta.sourceUrl, rig.server.url("/models.json"));

    // The shipped fallback decodes and has models.
    EXPECT_FALSE(ZanthAIModelRegistry::loadBundledFallback().models().empty());

    // The registry built next finds this file, while the cache is still empty. That makes the
    // resource the source of the first document and leaves the first sync due at once.
    writeFile(rig.fallback, catalogText("bundled"));
    auto registry = rig.registry();
    EXPECT_EQ(registry->loadCurrent().document.catalogVersion, "bundled");
    auto synced = registry->syncIfNeeded(false);
    EXPECT_TRUE(synced.updated);
    EXPECT_EQ(synced.meta.origin, Origin::remote);
    EXPECT_EQ(synced.meta.etag, "\"e1\"");
    EXPECT_EQ(readFile(rig.cache / "models.json"), rig.body);  // byte for byte
    struct stat info {};
    ASSERT_EQ(::stat((rig.cache / "models.json").c_str(), &info), 0);
    // The cached catalog must be readable and writable by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(rig.cache.c_str(), &info), 0);
    const json meta = json::parse(readFile(rig.cache / "sync-meta.json"));
    EXPECT_EQ(meta["origin"], "remote");
    EXPECT_EQ(meta["catalogVersion"], "v1");

    // Inside the window nothing is sent; a restart reads the files and keeps the origin.
    EXPECT_FALSE(registry->syncIfNeeded(false).updated);
    auto restarted = rig.registry();
    EXPECT_EQ(restarted->loadCurrent().meta, synced.meta);
    EXPECT_FALSE(restarted->syncIfNeeded(false).updated);
    EXPECT_EQ(rig.fetches(), 1u);

    // Forced: no If-None-Match even with a stored tag.
    EXPECT_TRUE(restarted->syncIfNeeded(true).updated);
    // Had the tag been sent, the rig would have answered 304 and updated would be false. So
    // updated means a document was accepted, even when it is the same v1 as before.
    EXPECT_FALSE(rig.server.requestsFor("/models.json").back().request.header("If-None-Match"));
}

TEST(AIRegistry, CacheFileFaults) {
    CatalogRig rig;
    writeFile(rig.fallback, catalogText("bundled"));
    // Describes a cached catalog of version c1. The sourceUrl differs from the rig's address on
    // purpose of no row: the matching row still keeps origin and tag with it.
    const json goodMeta = {{"etag", "\"e0\""},
                           {"sourceUrl", "x"},
                           {"origin", "remote"},
                           {"catalogVersion", "c1"},
                           {"lastCheckedAt", agoText(10s)}};
    struct Case {
        const char* what;
        std::optional<std::string> models;
        std::optional<json> meta;
        std::string version;
        Origin origin;
        std::optional<std::string> etag;
    };
    // The first two rows have an unusable catalog, so the bundled one is used and the tag is
    // dropped although the meta is good. The next three have a good catalog whose meta is invalid
    // or describes another version: the catalog stays, but as localCache and without a tag, since
    // a 304 for that tag would confirm a different body. The last row shows that goodMeta is
    // accepted when the versions agree.
    const Case cases[] = {
        {"empty models", documentJson(json::array(), "c1").dump(), goodMeta, "bundled", Origin::bundled, {}},
        {"truncated models", catalogText("c1").substr(0, 40), goodMeta, "bundled", Origin::bundled, {}},
        {"invalid meta", catalogText("c1"), json{{"origin", "remote"}}, "c1", Origin::localCache, {}},
        {"unknown origin",
         catalogText("c1"),
         json{{"sourceUrl", "x"}, {"origin", "cloud"}},
         "c1",
         Origin::localCache,
         {}},
        {"other version", catalogText("c2"), goodMeta, "c2", Origin::localCache, {}},
        {"matching", catalogText("c1"), goodMeta, "c1", Origin::remote, "\"e0\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous row left, so a row sees only the files it writes itself.
        std::filesystem::remove_all(rig.cache);
        if (c.models) writeFile(rig.cache / "models.json", *c.models);
        if (c.meta) rig.writeMeta(*c.meta);
        auto current = rig.registry()->loadCurrent();
        EXPECT_EQ(current.document.catalogVersion, c.version);
        EXPECT_EQ(current.meta.origin, c.origin);
        EXPECT_EQ(current.meta.etag, c.etag);
    }
}

// A check is due once its age passes the catalog's ttl, within limits at both ends. At 700s
// against a ttl of 600 a request goes out, at 400s it does not. The first row shows the lower
// limit: 100s is past a ttl of 60, yet nothing is sent.
TEST(AIRegistry, WhenToCheckTable) {
    struct Case {
        std::string checkedAt;
        long long ttl;
        bool requests;
    };
    const Case cases[] = {
        {agoText(100s), 60, false},
        {agoText(400s), 600, false},
        {agoText(700s), 600, true},
        {agoText(-3600s), 600, true},                        // in the future: a clock stepped back
        {agoText(8 * 24 * 3600s), 365LL * 24 * 3600, true},  // capped at 7 days
        {"2026-01-01T00:00:00+00:00", 600, true},            // not the formatter's form
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.checkedAt);
        // A new rig per row starts the request count at zero and keeps the sync of one row out of
        // the next.
        CatalogRig rig;
        writeFile(rig.cache / "models.json", catalogText("c1", c.ttl));
        // The version has to equal that of the cached catalog, because meta for another version is
        // not taken as describing it.
        rig.writeMeta(
            {{"sourceUrl", "x"}, {"origin", "remote"}, {"catalogVersion", "c1"}, {"lastCheckedAt", c.checkedAt}});
        rig.registry()->syncIfNeeded(false);
        EXPECT_EQ(rig.fetches(), c.requests ? 1u : 0u);
    }
}

TEST(AIRegistry, AnswersOfTheCatalogServer) {
    CatalogRig rig;
    auto registry = rig.registry();
    ASSERT_TRUE(registry->syncIfNeeded(true).updated);
    const auto first = registry->loadCurrent().meta;

    // Failed checks change nothing, in memory or on disk.

    for (const auto& [status, body] : std::vector<std::pair<int, std::string>>{
             {200, "<html>maintenance</html>"}, {500, "down"}, {200, documentJson(json::array()).dump()}}) {
        // The server keeps the handler beyond this iteration, so status and body are copied into
        // it rather than referenced.
        rig.server.setHandler("/models.json", [status = status, body = body](const HttpRequest&) {
            return HttpResponse::text(status, body);
        });
        // Forced, because the successful sync above has just opened a window in which an unforced
        // call would send nothing.
        auto result = registry->syncIfNeeded(true);
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(result.meta, first);
        EXPECT_EQ(result.document.catalogVersion, "v1");
    }

    // A new document without an ETag leaves no tag; one with a control character is not kept.
    rig.server.setHandler("/models.json", [](const HttpRequest&) {
        json doc = json::parse(catalogText("v2"));
        doc["unknownKey"] = {1, 2};
        return HttpResponse::text(200, doc.dump());
    });
    auto untagged = registry->syncIfNeeded(true);
    EXPECT_TRUE(untagged.updated);
    EXPECT_EQ(untagged.meta.etag, std::nullopt);
    // The unknown key survives on disk because the received body is stored, not a catalog written
    // back from the parsed fields.
    EXPECT_NE(readFile(rig.cache / "models.json").find("unknownKey"), std::string::npos);
    rig.server.setHandler("/models.json", [](const HttpRequest&) {
        return HttpResponse::text(200, catalogText("v3")).withHeader("ETag", "\"a\x01\"");
    });
    // A stored tag goes back to the server in an If-None-Match header, where a control character
    // has no place.
    EXPECT_EQ(registry->syncIfNeeded(true).meta.etag, std::nullopt);
}

TEST(AIRegistry, NotModifiedAdvancesTheCheckOnly) {
    CatalogRig rig;
    writeFile(rig.cache / "models.json", rig.body);
    // 7200s is twice the ttl of 3600 in rig.body, so an unforced check is due.
    const std::string old = agoText(7200s);
    rig.writeMeta({{"etag", "\"e1\""},
                   {"sourceUrl", "x"},
                   {"origin", "remote"},
                   {"catalogVersion", "v1"},
                   {"lastSyncedAt", old},
                   {"lastCheckedAt", old}});
    auto registry = rig.registry();
    // A 304 to a forced check (no tag sent) vouches for nothing: the check does not advance.
    rig.server.setHandler("/models.json", [](const HttpRequest&) { return HttpResponse::text(304, ""); });
    EXPECT_EQ(registry->syncIfNeeded(true).meta.lastCheckedAt, old);
    // Still due, since the forced check left lastCheckedAt alone. This time the tag is sent, so
    // the 304 confirms the cached catalog.
    auto result = registry->syncIfNeeded(false);
    EXPECT_FALSE(result.updated);
    // Index 0 is the forced request; index 1 is the conditional one.
    EXPECT_EQ(rig.server.requestsFor("/models.json").at(1).request.header("If-None-Match"), "\"e1\"");
    EXPECT_EQ(result.meta.lastSyncedAt, old);
    EXPECT_NE(result.meta.lastCheckedAt, old);
    EXPECT_EQ(result.meta.etag, "\"e1\"");
    // The new check time must reach the file too, or a restart would ask the server again.
    EXPECT_EQ(json::parse(readFile(rig.cache / "sync-meta.json"))["lastCheckedAt"], *result.meta.lastCheckedAt);
    // The check is now of age zero, so this call sends nothing and the count stays at two.
    registry->syncIfNeeded(false);
    EXPECT_EQ(rig.fetches(), 2u);
}

// Settles the order of sources: an explicit address wins, then the environment variable, then the
// stored default, then the built-in address. Surrounding white space is trimmed, and a blank
// variable counts as unset.
TEST(AIRegistry, AddressResolution) {
    fetchwell::test::ScopedEnv blank("MORROWVANE_AI_MODELS_URL", " \t");
    EXPECT_EQ(ZanthAIModelRegistry::resolvedCatalogURL(" https://o.example/m.json \n"), "https://o.example/m.json");
    EXPECT_EQ(ZanthAIModelRegistry::resolvedCatalogURL(std::nullopt), ZanthAIModelRegistry::defaultCatalogURL());
    ZanthDefaults::standard().set(ZanthAIModelRegistry::catalogURLDefaultsKey, "https://d.example/m.json");
    EXPECT_EQ(ZanthAIModelRegistry::resolvedCatalogURL(std::nullopt), "https://d.example/m.json");
    fetchwell::test::ScopedEnv set("MORROWVANE_AI_MODELS_URL", "https://e.example/m.json");
    EXPECT_EQ(ZanthAIModelRegistry::resolvedCatalogURL(std::nullopt), "https://e.example/m.json");
    // The defaults object is shared, so a value left behind would change the address for later
    // tests in the same process.
    ZanthDefaults::standard().remove(ZanthAIModelRegistry::catalogURLDefaultsKey);

    // Plain http away from loopback is never fetched: a fetch would go through the proxy, which
    // answers and counts it.
    TestHttpServer proxy;
    proxy.setHandler("/models.json", [](const HttpRequest&) { return HttpResponse::text(200, "{}"); });
    ZanthAIModelRegistry::Options o;
    o.cacheDirectory = makeTempDir("ai-http");
    // Names under .invalid never resolve, so a failed sync alone would prove little. The proxy
    // could answer without resolving the name, which makes its count of zero the real evidence.
    o.remoteURLOverride = "http://catalog.invalid/models.json";
    CurlProxySettings through;
    through.proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
    o.proxy = through;
    ZanthAIModelRegistry registry(o);
    EXPECT_FALSE(registry.syncIfNeeded(true).updated);
    EXPECT_EQ(proxy.requestCount(), 0u);
}

// --- Local discovery ---------------------------------------------------------------------------

TEST(AIDiscovery, StandInsRefusedAndSilentServers) {
    CatalogRig rig;
    json preferred = modelJson("pref");
    // Both models could match llama3 from Ollama. The alias with the provider prefix must win over
    // the bare id, although the bare model is listed first.
    preferred["aliases"] = {"ollama/llama3"};
    json bare = modelJson("llama3");
    writeFile(rig.fallback, documentJson({bare, preferred}).dump());
    TestHttpServer ollama, lmstudio;
    ollama.setHandler("/api/tags", [](const HttpRequest&) {
        // Entries with a missing or empty name are dropped, which leaves three. A size given as
        // text or too large for an integer costs only the size: other and huge stay in the list
        // without one.
        return HttpResponse::text(200, R"({"models":[{"name":"llama3","size":4.5e9},{"size":1},{"name":""},
            {"name":"other","size":"12"},{"name":"huge","size":1e300}]})");
    });
    lmstudio.setHandler("/v1/models", [](const HttpRequest&) {
        return HttpResponse::text(200, R"({"data":[{"id":"llama3"},{"id":"qwen"}]})");
    });
    auto registry = rig.registry();
    // The surplus slashes check that a base address is trimmed before the path is appended.
    auto found = registry->discoverLocalModels(ollama.url("/") + "/", lmstudio.url("/v1/"));
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].id, "ollama/llama3");
    EXPECT_EQ(found[0].displayName, "Model pref");
    EXPECT_EQ(found[0].sizeBytes, 4'500'000'000);
    EXPECT_EQ(found[1].displayName, "other (Ollama)");
    EXPECT_EQ(found[1].sizeBytes, std::nullopt);
    EXPECT_EQ(found[2].sizeBytes, std::nullopt);
    EXPECT_EQ(found[3].id, "lmstudio/llama3");
    // No alias names lmstudio/llama3, so the match falls back to the bare id.
    EXPECT_EQ(found[3].catalogMatch->id, "llama3");
    EXPECT_EQ(found[4].displayName, "qwen (LM Studio)");
    EXPECT_FALSE(found[4].catalogMatch);

    // LM Studio 404, an array body, a refused port, a silent server: fewer records, never a failure.
    lmstudio.setHandler("/v1/models", [](const HttpRequest&) { return HttpResponse::text(404, "no"); });
    EXPECT_EQ(registry->discoverLocalModels(ollama.url("/"), lmstudio.url("/v1")).size(), 3u);
    ollama.setHandler("/api/tags", [](const HttpRequest&) { return HttpResponse::text(200, "[1]"); });
    EXPECT_TRUE(registry->discoverLocalModels(ollama.url("/"), lmstudio.url("/v1")).empty());
    const fetchwell::test::HeldLoopbackPort closed;
    const std::string refused = closed.url("/");
    TestHttpServer silent;
    silent.setHandler("/models", [](const HttpRequest&) {
        HttpResponse r = HttpResponse::text(200, "{}");
        r.shape.headerDelay = 60s;  // the timeout must cut it before the answer goes out
        return r;
    });
    ZanthAIModelRegistry::Options o;
    o.cacheDirectory = rig.cache;
    o.discoveryTimeout = 300ms;
    ZanthAIModelRegistry quick(o);
    EXPECT_TRUE(quick.discoverLocalModels(refused, silent.url("/")).empty());
    // Shows that the server was reached, and guards the call to back() below, which needs a
    // non-empty list.
    ASSERT_FALSE(silent.requests().empty());
    EXPECT_FALSE(silent.requests().back().completed) << "waited for the silent server's answer";
}

// --- Store -----------------------------------------------------------------------------------------

TEST(AICatalogStore, RefreshPublishesInOrderAndRefusesASecond) {
    CatalogRig rig;
    // Declared before the store, which holds a pointer to it, so the queue is destroyed after the
    // store.
    ManualMainQueue queue;
    std::shared_ptr<ZanthAIModelRegistry> registry = rig.registry();
    ZanthAIModelCatalogStore::Options options;
    options.mainQueue = &queue;
    const fetchwell::test::HeldLoopbackPort closed;
    const std::string refused = closed.url("/");
    options.ollamaBaseURL = refused;
    options.lmStudioBaseURL = refused;
    auto store = ZanthAIModelCatalogStore::create(registry, options);
    // Before any refresh the store shows the shipped fallback and has no catalog version in its
    // meta.
    EXPECT_EQ(store->meta().origin, Origin::bundled);
    EXPECT_EQ(store->meta().catalogVersion, std::nullopt);
    EXPECT_FALSE(store->document().models().empty());  // the shipped fallback

    std::vector<ZanthAIModelCatalogStore::Property> seen;
    store->subscribe([&](const ZanthAIModelCatalogStore::Property& p) { seen.push_back(p); });
    bool finished = false;
    ASSERT_TRUE(store->refresh(false, true, [&] { finished = true; }));
    // The first refresh is still running, so the second is turned down, even though it is forced.
    EXPECT_FALSE(store->refresh(true, true));
    // Updates are delivered when the queue is pumped, so the wait has to pump it on each try or
    // finished would stay false.
    ASSERT_TRUE(fetchwell::test::waitUntil([&] {
        queue.pump();
        return finished;
    }));
    using P = ZanthAIModelCatalogStore::Property;
    // isSyncing opens and closes the run, and document comes before meta in both pairs. The
    // discovered list is published even though both ports refuse and it stays empty.
    EXPECT_EQ(seen, (std::vector<P>{P::isSyncing, P::document, P::meta, P::document, P::meta, P::discoveredLocalModels,
                                    P::isSyncing}));
    EXPECT_EQ(rig.fetches(), 1u);
    EXPECT_EQ(store->document().catalogVersion, "v1");
    EXPECT_EQ(store->meta().origin, Origin::remote);
    EXPECT_FALSE(store->isSyncing());
    EXPECT_TRUE(store->discoveredLocalModels().empty());

    // Inside the window without discovery: no request, the list untouched.
    seen.clear();
    // Reset before the call, or the wait below would end at once on the earlier run's value.
    finished = false;
    ASSERT_TRUE(store->refresh(false, false, [&] { finished = true; }));
    ASSERT_TRUE(fetchwell::test::waitUntil([&] {
        queue.pump();
        return finished;
    }));
    // Both pairs are published again although no request was made; without discovery only
    // discoveredLocalModels is absent.
    EXPECT_EQ(seen, (std::vector<P>{P::isSyncing, P::document, P::meta, P::document, P::meta, P::isSyncing}));
    EXPECT_EQ(rig.fetches(), 1u);
}

}  // namespace
}  // namespace zanth
