/*
 * Exercises the state behind the new download sheet without putting the sheet on screen. A
 * NewDownloadFormState is made from a link and settings, changed as typing, an arriving link or a
 * probe would change it, and then asked whether it may start, what request it sends and which
 * thumbnail it would fetch. The link sets the source kind and the live flag, and these decide
 * which options reach the EnqueueDownloadRequest. A probe result is tied to its link, so a later
 * edit can leave it unused. The thumbnail download itself runs against a local test server.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/forms/NewDownloadSheetForm.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/MediaQualityPreset.h"
#include "tests/support/TestHttpServer.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

// One link for each outcome the form tells apart: a live stream and a video page, which both go to
// the media adapter, and a plain file for direct HTTP.
constexpr const char* kLive = "https://www.twitch.tv/somechannel";
constexpr const char* kMedia = "https://www.youtube.com/watch?v=abc";
constexpr const char* kFile = "https://example.com/files/a.zip";

// Makes the form as the sheet would open with this link. Later tests expect the directory and the
// count of 12 both in the form and in its request, and the typed-options test counts them as
// untouched, so changing them here breaks those checks.
NewDownloadFormState formFor(const std::string& url) {
    FetchwellSettings settings;
    settings.defaultDownloadDirectory = "/tmp/dl";
    settings.defaultSegmentCount = 12;
    return NewDownloadFormState::make(url, settings);
}

// At opening the link is judged exactly as it stands; an edit trims it first and moves the mode
// only towards the media adapter. That keeps a mode from being lost while a link is being retyped.
TEST(NewDownloadFormTest, ModeFollowsTheLinkAtOpeningAndOnEdit) {
    struct Case {
        std::string initial;
        DownloadSourceKind kind;
        bool live;
    };
    const std::vector<Case> atOpening{
        {kLive, DownloadSourceKind::mediaAdapter, true},
        {kMedia, DownloadSourceKind::mediaAdapter, false},
        {kFile, DownloadSourceKind::directHTTP, false},
        {"", DownloadSourceKind::directHTTP, false},
        {"not a link", DownloadSourceKind::directHTTP, false},
        // Not trimmed at opening.
        {std::string("  ") + kMedia, DownloadSourceKind::directHTTP, false},
    };
    for (const Case& c : atOpening) {
        SCOPED_TRACE(c.initial);
        const NewDownloadFormState form = formFor(c.initial);
        EXPECT_EQ(form.sourceKind, c.kind);
        EXPECT_EQ(form.isLiveRecording, c.live);
        EXPECT_EQ(form.segmentCount, 12) << "a count outside the options stays";
    }

    // The steps below share one form, so their order matters. The leading blanks open it in direct
    // mode, the first edit moves it to the media adapter, the file link leaves it there, and the
    // stream link turns live recording on.
    NewDownloadFormState form = formFor(std::string("  ") + kMedia);
    form.editURL(std::string("  ") + kMedia + "\n");
    EXPECT_EQ(form.sourceKind, DownloadSourceKind::mediaAdapter) << "an edit trims";
    form.editURL(kFile);
    EXPECT_EQ(form.sourceKind, DownloadSourceKind::mediaAdapter) << "never switches back by itself";
    form.editURL(kLive);
    EXPECT_TRUE(form.isLiveRecording);
    form.chooseMode(DownloadSourceKind::directHTTP);
    EXPECT_EQ(form.sourceKind, DownloadSourceKind::directHTTP);
    EXPECT_TRUE(form.isLiveRecording) << "the mode pill changes nothing else";
    // isLiveRecording outranks the chosen mode: the form says directHTTP, yet the request says
    // mediaAdapter. Once the flag is cleared the chosen mode goes through, and a direct request
    // then carries no mediaOptions at all.
    const EnqueueDownloadRequest live = form.request();
    EXPECT_EQ(live.sourceKind, DownloadSourceKind::mediaAdapter) << "live recording needs the media tool";
    // An ASSERT, because the next line dereferences both mediaOptions and liveOptions and must not
    // run without them.
    ASSERT_TRUE(live.mediaOptions && live.mediaOptions->liveOptions);
    EXPECT_TRUE(live.mediaOptions->liveOptions->isLiveRecording);
    form.isLiveRecording = false;
    const EnqueueDownloadRequest direct = form.request();
    EXPECT_EQ(direct.sourceKind, DownloadSourceKind::directHTTP);
    EXPECT_FALSE(direct.mediaOptions);
}

// A link arriving at the open sheet sets the mode as opening the sheet with it would, either way.
TEST(NewDownloadFormTest, AnArrivingLinkTakesItsOwnMode) {
    NewDownloadFormState form = formFor(kLive);
    form.customFileName = "kept.mkv";
    // All arrivals hit the same form, so each link meets the mode the previous one left. The file
    // link has to bring a live form back to direct HTTP, which editURL would not do. The 2000
    // characters without a scheme are still stored whole and give direct mode.
    const std::vector<std::pair<std::string, DownloadSourceKind>> arrivals{
        {kFile, DownloadSourceKind::directHTTP},
        {kMedia, DownloadSourceKind::mediaAdapter},
        {std::string(2000, 'x'), DownloadSourceKind::directHTTP},
        {kLive, DownloadSourceKind::mediaAdapter},
    };
    for (const auto& [url, kind] : arrivals) {
        // Cut to 40 characters so that the long input does not flood a failure message.
        SCOPED_TRACE(url.substr(0, 40));
        form.takeArrivedURL(url);
        EXPECT_EQ(form.urlInput, url);
        EXPECT_EQ(form.sourceKind, kind);
        EXPECT_EQ(form.isLiveRecording, url == kLive);
    }
    EXPECT_EQ(form.customFileName, "kept.mkv") << "only the link and its mode change";
}

TEST(NewDownloadFormTest, ProbeAndStartEnablement) {
    // Three blanks are enough for Probe but not for Start: the two buttons judge the same field by
    // different rules, and Probe also depends on the flag passed in.
    NewDownloadFormState blanks = formFor("   ");
    EXPECT_TRUE(blanks.probeEnabled(true)) << "Probe does not trim";
    EXPECT_FALSE(blanks.probeEnabled(false)) << "nor runs without the media tool";
    EXPECT_FALSE(blanks.startEnabled(ZanthLanguage::en));
    blanks.probeStarted();
    EXPECT_FALSE(formFor(kMedia).probeEnabled(false));

    struct Case {
        std::string start, end;
        bool enabled;
    };
    // Times are plain numbers such as 3600 or parts joined by colons, and an empty field leaves
    // that end open. Start is held back by 75 in the seconds place, by an end of 1:00 before a
    // start of 2:00, by a negative number and by four parts.
    for (const Case& c : std::vector<Case>{{"1:15", "", true},
                                           {"", "2:30", true},
                                           {"3600", "", true},
                                           {"", "", true},
                                           {"1:75", "", false},
                                           {"2:00", "1:00", false},
                                           {"-1", "", false},
                                           {"1:2:3:4", "", false}}) {
        SCOPED_TRACE(c.start + " / " + c.end);
        NewDownloadFormState media = formFor(kMedia);
        media.clipStartInput = c.start;
        media.clipEndInput = c.end;
        EXPECT_EQ(media.startEnabled(ZanthLanguage::en), c.enabled);
        // The same times are tried again after the switch: direct mode ignores the clip fields, so
        // even 1:75 no longer holds Start back.
        media.chooseMode(DownloadSourceKind::directHTTP);
        EXPECT_TRUE(media.startEnabled(ZanthLanguage::en)) << "no clip in direct mode";
    }

    struct Proxy {
        std::string text;
        bool enabled;
    };
    for (const Proxy& p : std::vector<Proxy>{{"", true},
                                             {"   ", true},
                                             {"socks5h://u:p@[::1]:1080", true},
                                             {"http://proxy.lan:3128", true},
                                             {"ftp://x", false},
                                             {"http://", false},
                                             {"proxy.lan", false}}) {
        SCOPED_TRACE(p.text);
        NewDownloadFormState form = formFor(kFile);
        form.overrideProxyURL = p.text;
        EXPECT_EQ(form.startEnabled(ZanthLanguage::en), p.enabled);
        // The link is usable in each row, so the proxy is the one thing that can hold Start back
        // and the two answers must be opposites.
        EXPECT_EQ(form.proxyOverrideInvalid(), !p.enabled);
    }
}

// A header line that would not be sent holds Start back, as an unusable proxy does; blank lines
// and comments are no mistake.
TEST(NewDownloadFormTest, AHeaderLineThatWouldNotBeSentHoldsStartBack) {
    // One bad line is enough: "X-Token: abc" followed by "Cookie" is invalid although the first
    // line is fine. A line needs a name and a value, so ": value" and "X-Empty:" both fail. The
    // third row mixes CRLF and LF endings with a blank line and a comment, and passes.
    const struct Case {
        const char* text;
        bool invalid;
    } cases[] = {
        {"", false},
        {"X-Token: abc", false},
        {"X-Token: abc\r\n\r\n# a note\nAccept: */*\n", false},
        {"X-Token abc", true},
        {"X-Token: abc\nCookie", true},
        {": value", true},
        {"X-Empty:", true},
        {"  \n\t\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NewDownloadFormState form = formFor(kFile);
        form.customHeadersText = c.text;
        EXPECT_EQ(form.customHeadersInvalid(), c.invalid);
        EXPECT_EQ(form.startEnabled(ZanthLanguage::en), !c.invalid);
    }
}

// Several links in the field: Start takes the first with the form's options, the others go on
// with the digests their lines gave.
TEST(NewDownloadFormTest, SeveralLinksStartTheFirstAndHandOnTheOthers) {
    // 64 hexadecimal digits, the length of a SHA-256 digest.
    const std::string digest(64, 'a');
    NewDownloadFormState form = formFor("");
    // Each link sits on its own line, with stray blanks around the first break. The digest belongs
    // to the link before it, so the field holds three links and not four entries.
    form.editURL(std::string(kFile) + " \n https://example.com/b.iso " + digest + "\nhttps://example.com/c.tar");
    form.customFileName = "mine.zip";
    ASSERT_EQ(form.fieldLinks().size(), 3u);
    EXPECT_EQ(form.request().urlString, kFile);
    EXPECT_EQ(form.request().customFileName, "mine.zip");
    EXPECT_EQ(form.linkProblem(ZanthLanguage::en), std::nullopt);
    // The rest comes out as one link per line with its digest after a single blank. The stray
    // blank before the second link is gone, and the last line ends in a line break too.
    EXPECT_EQ(form.otherLinksText(), "https://example.com/b.iso " + digest + "\nhttps://example.com/c.tar\n");
    EXPECT_EQ(form.severalLinksNote(ZanthLanguage::en),
              "3 links: Start adds the first with these options and opens the others in Bulk Import.");

    // One link is taken whole, as a second start takes it: blanks around it go, a blank in its
    // path is %20 and no second link; a checksum after it is its checksum, with its algorithm's
    // name; a note in brackets no part of it where the path cannot go on with it.
    struct Single {
        std::string typed;
        std::string sent;
        std::optional<std::string> expected;
    };
    // Whether a bracket is a note depends on what comes before it: after a.zip, after a closing
    // slash or after a bare host it is dropped, while "Album (Deluxe)" keeps it as part of the
    // path. There the blank becomes %20 and the last closing bracket %29. An algorithm's name may
    // be joined to its digest by a colon, an equals sign or a blank, and digests are sent in lower
    // case, so 32 times B arrives as 32 times b.
    const std::vector<Single> singles{
        {std::string(" ") + kFile + "\n", kFile, std::nullopt},
        {"https://example.com/my file (1).zip", "https://example.com/my%20file%20(1%29.zip", std::nullopt},
        {"example dot com", "example dot com", std::nullopt},
        {std::string(kFile) + " " + digest, kFile, digest},
        {std::string(kFile) + " sha256:" + digest, kFile, digest},
        {std::string(kFile) + " MD5=" + std::string(32, 'B'), kFile, std::string(32, 'b')},
        {std::string(kFile) + " (64-bit)", kFile, std::nullopt},
        {std::string(kFile) + " md5 " + std::string(32, 'B'), kFile, std::string(32, 'b')},
        {std::string(kFile) + " SHA-256 " + digest, kFile, digest},
        {"https://example.com/music/Album (Deluxe)", "https://example.com/music/Album%20(Deluxe%29", std::nullopt},
        {"https://example.com/files/ (mirror)", "https://example.com/files/", std::nullopt},
        {"https://example.com (mirror)", "https://example.com", std::nullopt},
        {std::string(kFile) + " two words", "https://example.com/files/a.zip%20two%20words", std::nullopt},
    };
    for (const Single& c : singles) {
        SCOPED_TRACE(c.typed);
        NewDownloadFormState single = formFor("");
        single.editURL(c.typed);
        EXPECT_EQ(single.request().urlString, c.sent);
        // Despite its name the field also carries MD5 digests of 32 digits. Only the digits are
        // sent in it, without the algorithm's name that was typed.
        EXPECT_EQ(single.request().expectedSHA256, c.expected);
        // The one text here that is no link is still passed through unchanged by request(), so
        // callers have to ask linkProblem to learn of it.
        EXPECT_EQ(single.linkProblem(ZanthLanguage::en).has_value(), c.sent == "example dot com");
        EXPECT_EQ(single.severalLinksNote(ZanthLanguage::en), std::nullopt);
        EXPECT_EQ(single.otherLinksText(), "");
    }
    // The checksum field, where typed, is the one checked.
    NewDownloadFormState typed = formFor("");
    // The line gives 64 digits and the field 40. The digest is cut off the link even though it
    // then loses to the field.
    typed.editURL(std::string(kFile) + " " + digest);
    typed.expectedSHA256 = std::string(40, 'c');
    EXPECT_EQ(typed.request().urlString, kFile);
    EXPECT_EQ(typed.request().expectedSHA256, std::string(40, 'c'));
}

// What counts as typed: every option the sheet sends, not the link or what the link implies.
TEST(NewDownloadFormTest, TypedOptionsAreEverythingButTheLink) {
    // Each edit changes a single option of a fresh form, so the trace names the option that
    // holdsTypedOptions overlooks. The segment and folder rows must differ from the 12 and /tmp/dl
    // of formFor, because a form that still has those values counts as untouched. A new option in
    // the sheet needs a row here.
    const std::vector<std::pair<const char*, std::function<void(NewDownloadFormState&)>>> edits{
        {"name", [](NewDownloadFormState& f) { f.customFileName = "x.zip"; }},
        {"digest", [](NewDownloadFormState& f) { f.expectedSHA256 = "abc"; }},
        {"user", [](NewDownloadFormState& f) { f.basicAuthUsername = "me"; }},
        {"headers", [](NewDownloadFormState& f) { f.customHeadersText = "A: b"; }},
        {"proxy", [](NewDownloadFormState& f) { f.overrideProxyURL = "http://p:1"; }},
        {"cap", [](NewDownloadFormState& f) { f.taskSpeedLimitMBps = 5; }},
        {"queue", [](NewDownloadFormState& f) { f.selectedQueueID = zanth::ZanthUUID::random(); }},
        {"segments", [](NewDownloadFormState& f) { f.segmentCount = 32; }},
        {"folder", [](NewDownloadFormState& f) { f.destinationDirectory = "/elsewhere"; }},
        {"quality", [](NewDownloadFormState& f) { f.mediaOptions.quality = MediaQualityPreset::audioMP3; }},
    };
    NewDownloadFormState form = formFor(kFile);
    EXPECT_FALSE(form.holdsTypedOptions());
    form.editURL(std::string(kFile) + "\n" + kMedia);
    EXPECT_FALSE(form.holdsTypedOptions()) << "the link is not an option";
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        NewDownloadFormState edited = formFor(kFile);
        edit(edited);
        EXPECT_TRUE(edited.holdsTypedOptions());
    }
}

// Follows each value of a live form into the request, where units are converted, blanks are
// trimmed, and empty or zero inputs turn into absent values.
TEST(NewDownloadFormTest, RequestFieldByField) {
    NewDownloadFormState form = formFor(kLive);
    form.liveMaxMinutes = 30;
    form.liveFromStart = true;
    form.taskSpeedLimitMBps = 5;
    form.clipStartInput = " 1:00 ";
    const zanth::ZanthUUID queue = zanth::ZanthUUID::random();
    form.selectedQueueID = queue;
    MediaMetadataInfo info;
    info.title = "Stream";
    info.thumbnailURLString = "https://img.example/a.jpg";
    form.probeStarted();
    // The link passed in is the one the probe ran for; it ties the thumbnail to that link, which
    // the edits further down rely on.
    form.probeSucceeded(kLive, info);
    EnqueueDownloadRequest request = form.request();
    EXPECT_EQ(request.urlString, kLive);
    EXPECT_EQ(request.sourceKind, DownloadSourceKind::mediaAdapter);
    ASSERT_TRUE(request.mediaOptions && request.mediaOptions->liveOptions);
    // 30 minutes times 60 is 1800 seconds.
    EXPECT_EQ(request.mediaOptions->liveOptions->maxDurationSeconds, 1800);
    EXPECT_TRUE(request.mediaOptions->liveOptions->liveFromStart);
    // Clip times travel as text: " 1:00 " loses its blanks but is not converted to 60 seconds. The
    // end was left empty and so is absent.
    EXPECT_EQ(request.mediaOptions->clipStartTime, "1:00");
    EXPECT_FALSE(request.mediaOptions->clipEndTime);
    // Megabytes are decimal here: 5 times 1,000,000 bytes, not 5 times 1,048,576.
    EXPECT_EQ(request.speedLimitBytesPerSec, 5'000'000);
    EXPECT_EQ(request.queueID, queue);
    EXPECT_EQ(request.segmentCount, 12);
    EXPECT_EQ(request.baseDestinationDirectory, "/tmp/dl");
    // Fields left empty have no value in the request, so the receiver does not have to tell an
    // empty string from a missing one.
    EXPECT_FALSE(request.customFileName);
    EXPECT_FALSE(request.expectedSHA256);
    EXPECT_FALSE(request.proxyURLString);
    EXPECT_EQ(request.thumbnailURLString, "https://img.example/a.jpg");

    // The probed picture belongs to the probed link only.
    form.editURL(std::string(kLive) + "  ");
    EXPECT_EQ(form.request().thumbnailURLString, "https://img.example/a.jpg") << "blanks are no new link";
    form.editURL("https://www.twitch.tv/other");
    EXPECT_FALSE(form.request().thumbnailURLString);

    // Zero stands for no limit in both fields. It must become an absent value, since a plain
    // conversion would send a duration of 0 seconds and a speed of 0 bytes.
    form.liveMaxMinutes = 0;
    form.taskSpeedLimitMBps = 0;
    request = form.request();
    EXPECT_FALSE(request.mediaOptions->liveOptions->maxDurationSeconds);
    EXPECT_FALSE(request.speedLimitBytesPerSec);

    // An audio quality only greys the subtitle switches: the choices are sent as they stand.
    NewDownloadFormState audio = formFor(kMedia);
    audio.mediaOptions.quality = MediaQualityPreset::audioMP3;
    audio.mediaOptions.embedSubtitlesInVideo = true;
    audio.mediaOptions.generateBilingualSubtitles = true;
    request = audio.request();
    // This test never sets downloadSubtitles: the form opens with it on, so changing that default
    // breaks this check.
    EXPECT_TRUE(request.mediaOptions->downloadSubtitles);
    EXPECT_TRUE(request.mediaOptions->embedSubtitlesInVideo);
    EXPECT_TRUE(request.mediaOptions->generateBilingualSubtitles);
    EXPECT_EQ(request.mediaOptions->subtitleLanguages, audio.mediaOptions.subtitleLanguages);
    EXPECT_TRUE(audio.mediaOptions.downloadSubtitles);
    // The video link is not live, so the media options come without a live part.
    EXPECT_FALSE(request.mediaOptions->liveOptions);
}

// The probed still is fetched by the program itself: only from the web, and never around the
// proxy in force.
TEST(NewDownloadFormTest, ThumbnailRequestSchemesAndProxy) {
    // Gives a form whose probe found this still for kMedia. The override is set after the probe,
    // so thumbnailRequest has to use the proxy the form holds when it is asked, not one from the
    // time of the probe.
    const auto probed = [](const std::string& still, const std::string& override = {}) {
        NewDownloadFormState form = formFor(kMedia);
        MediaMetadataInfo info;
        info.title = "Clip";
        info.thumbnailURLString = still;
        form.probeSucceeded(kMedia, info);
        form.overrideProxyURL = override;
        return form;
    };
    FetchwellSettings direct;
    FetchwellSettings proxied;
    proxied.proxy.mode = NetworkProxyMode::custom;
    proxied.proxy.customURLString = "http://10.0.0.1:3128";

    struct SchemeCase {
        std::string still;
        std::optional<std::string> url;
    };
    const std::vector<SchemeCase> schemes{
        {"https://img.example/a.jpg", "https://img.example/a.jpg"},
        {" HTTP://img.example/a.jpg\n", "HTTP://img.example/a.jpg"},
        {"file:///etc/passwd", std::nullopt},
        {"data:image/png;base64,iVBORw0KGgo=", std::nullopt},
        {"ftp://img.example/a.jpg", std::nullopt},
        {"javascript://x", std::nullopt},
        {"/relative/a.jpg", std::nullopt},
        {"", std::nullopt},
    };
    for (const SchemeCase& c : schemes) {
        SCOPED_TRACE(c.still);
        const auto get = probed(c.still).thumbnailRequest(direct);
        // Maps the optional request to an optional link, so that a refusal and a wrong link fail
        // in the same comparison.
        EXPECT_EQ(get ? std::optional(get->url) : std::nullopt, c.url);
    }

    struct ProxyCase {
        const char* name;
        std::string override;
        // A reference, so the settings must outlive the table; both objects are locals declared
        // above it.
        const FetchwellSettings& settings;
        bool fetched;
        std::optional<std::string> proxy;
    };
    // A blank override falls back to the proxy of the settings, and a usable one replaces it after
    // trimming. An unusable one stops the fetch: falling back to the settings or to a direct
    // connection would send the request by a way the user did not ask for.
    const std::vector<ProxyCase> proxies{
        {"no proxy anywhere", "", direct, true, std::nullopt},
        {"the settings' proxy", " ", proxied, true, "http://10.0.0.1:3128"},
        {"the override wins", " socks5h://u:p@[::1]:1080 ", proxied, true, "socks5h://u:p@[::1]:1080"},
        {"an unusable override fetches nothing", "ftp://x", proxied, false, std::nullopt},
        {"an unusable override, no settings' proxy", "http://", direct, false, std::nullopt},
    };
    for (const ProxyCase& c : proxies) {
        SCOPED_TRACE(c.name);
        const auto get = probed("https://img.example/a.jpg", c.override).thumbnailRequest(c.settings);
        ASSERT_EQ(get.has_value(), c.fetched);
        if (get) {
            EXPECT_EQ(get->proxyURLString, c.proxy);
        }
    }

    // The still of an earlier link, or of no probe, is not fetched.
    NewDownloadFormState edited = probed("https://img.example/a.jpg");
    edited.editURL("https://www.youtube.com/watch?v=other");
    EXPECT_FALSE(edited.thumbnailRequest(direct));
    EXPECT_FALSE(formFor(kMedia).thumbnailRequest(direct));
}

// A still is held in memory whole: a larger body, announced or not, is refused.
TEST(NewDownloadFormTest, ThumbnailFetchKeepsToTheLimit) {
    test::TestHttpServer server;
    struct Case {
        const char* name;
        std::size_t size;
        bool announced;
        int status;
        bool fetched;
    };
    // The limit is inclusive. Without an announced length the size only shows while the body is
    // read, so a check of the header alone would miss the third row. The last two rows are small
    // enough and are turned down for their status of 404 and for having no bytes.
    const std::vector<Case> cases{
        {"just at the limit", kProbeThumbnailLimit, true, 200, true},
        {"one byte over", kProbeThumbnailLimit + 1, true, 200, false},
        {"over, no length announced", kProbeThumbnailLimit + 1, false, 200, false},
        {"an error page", 300, true, 404, false},
        {"an empty body", 0, true, 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler keeps a reference to c. That holds because it is set anew on each turn and
        // the fetch happens within the same turn, while c is still alive.
        server.setHandler("/still", [&c](const test::HttpRequest&) {
            test::HttpResponse answer = test::HttpResponse::text(c.status, std::string(c.size, 'x'), "image/jpeg");
            answer.omitContentLength = !c.announced;
            // With no Content-Length, closing the connection is what tells the client that the
            // body has ended, so the two flags are set together.
            answer.closeConnection = !c.announced;
            return answer;
        });
        HTTPRequest get;
        get.url = server.url("/still");
        const auto bytes = fetchProbeThumbnail(get, {});
        ASSERT_EQ(bytes.has_value(), c.fetched);
        if (bytes) {
            EXPECT_EQ(bytes->size(), c.size);
        }
    }
}

TEST(NewDownloadFormTest, HeadersAndCredentials) {
    const std::string lines =
        "# comment\nX-Token: a:b:c\nno colon here\nX-Empty:\nauthorization: Bearer old\nReferer: https://r.example/\n";
    const auto headers = newDownloadHeaders(lines, " user ", "pw");
    // Only the first colon separates name and value; the later ones belong to the value.
    EXPECT_EQ(headers.at("X-Token"), "a:b:c");
    EXPECT_FALSE(headers.contains("X-Empty"));
    // Keys are told apart by case, as "authorization" is absent while "Authorization" is there.
    // The typed line therefore has to be removed on purpose, or both would be sent.
    EXPECT_FALSE(headers.contains("authorization")) << "Basic replaces an Authorization line of any case";
    // The blanks around " user " are dropped: the form below, with plain "user", gives the same
    // value.
    EXPECT_EQ(headers.at("Authorization"), "Basic dXNlcjpwdw==");
    EXPECT_EQ(newDownloadHeaders(lines, "  ", "pw").at("authorization"), "Bearer old") << "no user, no Basic";

    NewDownloadFormState direct = formFor(kFile);
    direct.customHeadersText = lines;
    direct.basicAuthUsername = "user";
    direct.basicAuthPassword = "pw";
    EXPECT_EQ(direct.request().customHeaders.at("Authorization"), "Basic dXNlcjpwdw==");

    // The media tool takes headers on its command line: only the harmless three get there.
    NewDownloadFormState media = direct;
    media.chooseMode(DownloadSourceKind::mediaAdapter);
    const auto sent = media.request().customHeaders;
    // The exact count matters: it shows that neither X-Token nor the Basic credentials get through
    // next to Referer.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.at("Referer"), "https://r.example/");
}

// The folder follows the chosen quality and not just the link: the same video link moves from
// Videos to Audio once FLAC is picked. There is no preview with smart folders off or for text that
// is no link. The first check relies on smart folders being on in default settings.
TEST(NewDownloadFormTest, SmartFolderPreview) {
    FetchwellSettings settings;
    NewDownloadFormState media = formFor(kMedia);
    EXPECT_EQ(media.previewSmartSubfolder(settings), "Videos");
    media.mediaOptions.quality = MediaQualityPreset::audioFLAC;
    EXPECT_EQ(media.previewSmartSubfolder(settings), "Audio");
    settings.enableSmartFolders = false;
    EXPECT_FALSE(media.previewSmartSubfolder(settings));
    settings.enableSmartFolders = true;
    NewDownloadFormState direct = formFor("not a link");
    EXPECT_FALSE(direct.previewSmartSubfolder(settings));
}

// --- The sheet on screen ----------------------------------------------------------------------

}  // namespace
}  // namespace fetchwell
