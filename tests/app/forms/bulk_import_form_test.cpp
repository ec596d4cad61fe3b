#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "app/forms/BulkImportSheetForm.h"
#include "tests/support/TestSupport.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;

const std::string kHex(64, 'a');

std::vector<std::string> ids(const std::vector<BulkParsedLink>& links) {
    std::vector<std::string> out;
    for (const BulkParsedLink& link : links) out.push_back(link.id);
    return out;
}

TEST(BulkImportFormTest, ReparseKeepsTheUsersTicks) {
    BulkImportFormState form =
        BulkImportFormState::make(2, "/tmp/dl", "https://a.example/1.zip\nhttps://a.example/2.zip\n");
    ASSERT_EQ(form.parsedLinks.size(), 2u);
    EXPECT_EQ(form.selectedLinks().size(), 2u) << "every link arrives ticked";
    form.toggle("https://a.example/1.zip");
    form.replaceText(form.rawText + "https://a.example/3.zip https://a.example/3.zip\n");
    EXPECT_EQ(ids(form.selectedLinks()),
              (std::vector<std::string>{"https://a.example/2.zip", "https://a.example/3.zip"}))
        << "the unticked link stays unticked, the new one arrives ticked, a repeat is one row";
    form.replaceText("https://a.example/2.zip\nhttps://a.example/3.zip\n");
    form.replaceText("https://a.example/1.zip\nhttps://a.example/2.zip\nhttps://a.example/3.zip\n");
    EXPECT_EQ(form.selectedLinks().size(), 3u) << "a link typed back after removal is new again";
    form.selectNone();
    EXPECT_TRUE(form.selectedLinks().empty());
    form.selectAll();
    EXPECT_EQ(form.selectedLinks().size(), 3u);

    EXPECT_TRUE(BulkImportFormState::make(8, "/tmp", "").parsedLinks.empty());
    // Bad input: NUL bytes, a line separator and trailing punctuation leave clean links.
    const std::string messy = std::string("see https://b.example/x.zip, and\0https://b.example/y.zip.", 58) +
                              "\xE2\x80\xA8https://b.example/z.zip\xFF";
    for (const BulkParsedLink& link : BulkImportFormState::make(8, "/tmp", messy).parsedLinks) {
        EXPECT_EQ(link.urlString.find('\0'), std::string::npos);
        EXPECT_NE(link.urlString.back(), '.');
        EXPECT_NE(link.urlString.back(), ',');
    }
}

// Parses run behind the typing and may come back in any order: only the newest edit's parse
// lands, and a tick made while it ran stays.
TEST(BulkImportFormTest, OnlyTheNewestParseLandsAndTicksStay) {
    BulkImportFormState form = BulkImportFormState::make(8, "/tmp", "https://a.example/1.zip\n");
    const std::string older = "https://a.example/1.zip\nhttps://a.example/2.zip\n";
    const std::uint64_t first = form.noteEdit();
    const std::string newer = older + "https://a.example/3.zip\n";
    const std::uint64_t second = form.noteEdit();
    EXPECT_TRUE(form.parsePending());
    form.toggle("https://a.example/1.zip");  // while the parses run

    EXPECT_TRUE(form.applyParse(second, newer, BulkImportFormState::parse(newer)));
    EXPECT_FALSE(form.applyParse(first, older, BulkImportFormState::parse(older))) << "overtaken";
    EXPECT_EQ(form.rawText, newer);
    EXPECT_FALSE(form.parsePending());
    EXPECT_EQ(ids(form.selectedLinks()),
              (std::vector<std::string>{"https://a.example/2.zip", "https://a.example/3.zip"}));
    EXPECT_EQ(form.parsedLinks.size(), 3u);
}

// Text arriving after a parsed list is parsed alone, and comes out as a parse of the whole text
// would: repeats of listed links stay one row and keep their ticks, new links arrive ticked, a
// digest on a new link's line goes with it. Behind an edit not yet parsed it changes nothing.
TEST(BulkImportFormTest, TextArrivingAfterAParsedListIsParsedAloneAsTheWholeWouldBe) {
    const std::string list = "https://a.example/1.zip\nhttps://a.example/2.zip\nhttps://a.example/3.zip";
    const std::string added = "\nhttps://a.example/3.zip https://a.example/4.zip\nhttps://a.example/5.zip " + kHex +
                              "\nhttps://a.example/1.zip\n";
    BulkImportFormState appended = BulkImportFormState::make(8, "/tmp", list);
    BulkImportFormState whole = appended;
    for (BulkImportFormState* form : {&appended, &whole}) form->toggle("https://a.example/1.zip");

    EXPECT_TRUE(appended.applyAppended(appended.noteEdit(), added));
    whole.replaceText(list + added);
    EXPECT_EQ(appended.rawText, whole.rawText);
    EXPECT_EQ(appended.parsedLinks, whole.parsedLinks);
    EXPECT_EQ(appended.selectedIDs, whole.selectedIDs);
    EXPECT_EQ(ids(appended.parsedLinks),
              (std::vector<std::string>{"https://a.example/1.zip", "https://a.example/2.zip", "https://a.example/3.zip",
                                        "https://a.example/4.zip", "https://a.example/5.zip"}));
    EXPECT_EQ(appended.parsedLinks.back().expectedSHA256, kHex);
    EXPECT_FALSE(appended.parsePending());

    // Typed text not parsed yet would be skipped: the whole text is parsed instead.
    appended.noteEdit();
    const std::uint64_t arrival = appended.noteEdit();
    EXPECT_FALSE(appended.applyAppended(arrival, "\nhttps://a.example/6.zip"));
    EXPECT_EQ(appended.parsedLinks.size(), 5u);
    EXPECT_TRUE(appended.parsePending());
}

// The editor's text ends with a line break, so a link typed after it is a link of its own and
// never joins the text's last one; text that already ends with one, and no text, stay as they are.
TEST(BulkImportFormTest, TheEditorsTextEndsWithALineBreak) {
    const std::string typed = "https://e.example/big60.bin";
    struct Case {
        std::string text;
        std::string editor;
        std::vector<std::string> afterTyping;
    };
    const std::vector<Case> cases{
        {"https://a.example/1.zip\nhttps://see.example/2.zip",
         "https://a.example/1.zip\nhttps://see.example/2.zip\n",
         {"https://a.example/1.zip", "https://see.example/2.zip", typed}},
        {"https://a.example/1.zip", "https://a.example/1.zip\n", {"https://a.example/1.zip", typed}},
        {"https://a.example/1.zip\r\n", "https://a.example/1.zip\r\n", {"https://a.example/1.zip", typed}},
        {"https://a.example/1.zip\r", "https://a.example/1.zip\r\n", {"https://a.example/1.zip", typed}},
        {"", "", {typed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string editor = bulkEditorText(c.text);
        EXPECT_EQ(editor, c.editor);
        EXPECT_EQ(ids(BulkImportFormState::parse(editor + typed)), c.afterTyping);
    }
}

TEST(BulkImportFormTest, BadgesCountsAndSubmission) {
    BulkImportFormState form = BulkImportFormState::make(
        2, "/home/u/Downloads/",
        "https://c.example/a.iso " + kHex + "\nhttps://c.example/b.iso https://c.example/c.iso " + kHex +
            "\nhttps://www.youtube.com/watch?v=abc\nhttps://www.youtube.com/playlist?list=PL1\n"
            "https://www.youtube.com/playlist?list=PL2\n");
    ASSERT_EQ(form.parsedLinks.size(), 6u);
    EXPECT_EQ(form.parsedLinks[0].expectedSHA256, kHex) << "one link on the line: its checksum";
    EXPECT_FALSE(form.parsedLinks[1].expectedSHA256) << "two links on the line: neither";
    EXPECT_FALSE(form.parsedLinks[2].expectedSHA256);
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[0]), "2× HTTP") << "a count outside the presets stays";
    form.segmentCount = 8;
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[0]), "8× HTTP");
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[3]), "Media");
    EXPECT_EQ(form.badgeLabel(form.parsedLinks[4]), "Playlist");

    // Playlists do not become one media task: each goes on to the playlist sheet, and with the
    // queued links they make the count the Queue button shows.
    const auto submission = form.submission();
    EXPECT_EQ(submission.links.size(), 4u);
    for (const BulkParsedLink& link : submission.links) EXPECT_FALSE(link.isPlaylist);
    EXPECT_EQ(submission.playlistURLs, (std::vector<std::string>{"https://www.youtube.com/playlist?list=PL1",
                                                                 "https://www.youtube.com/playlist?list=PL2"}));
    EXPECT_EQ(submission.links.size() + submission.playlistURLs.size(), form.selectedCount());
    form.toggle(form.parsedLinks[4].id);
    EXPECT_EQ(form.submission().playlistURLs, (std::vector<std::string>{"https://www.youtube.com/playlist?list=PL2"}))
        << "an unticked playlist is not offered";

    EXPECT_EQ(bulkCountText(3, 6, ZanthLanguage::en), "Detected Links (3 / 6 selected)");
    EXPECT_EQ(bulkCountText(3, 6, ZanthLanguage::tr), "Algılanan Bağlantılar (3 / 6 seçili)");
    EXPECT_EQ(bulkQueueButtonText(0, ZanthLanguage::en), "Queue 0 Link(s)");
    EXPECT_EQ(bulkQueueButtonText(12, ZanthLanguage::tr), "12 Bağlantıyı Kuyruğa Ekle");
    EXPECT_EQ(bulkFolderButtonTitle("/home/u/Downloads/"), "Downloads ▾");
    EXPECT_EQ(bulkFolderButtonTitle("/"), "/ ▾");
}

TEST(BulkImportFormTest, TextFilesAreReadWithinTheLimit) {
    const auto dir = test::makeTempDir("bulk-files");
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    const BulkTextFileRead ok = readBulkTextFile(write("list.txt", "https://d.example/a.zip\n"));
    EXPECT_EQ(ok.outcome, BulkTextFileRead::Outcome::text);
    EXPECT_EQ(ok.text, "https://d.example/a.zip\n");
    // A real long list (40,000 links, 1.7 MB) is read whole.
    std::string mirrors;
    for (int i = 0; i < 40000; ++i)
        mirrors += "https://mirror.example.com/pool/package-" + std::to_string(i) + ".deb\n";
    const BulkTextFileRead whole = readBulkTextFile(write("mirrors.txt", mirrors));
    EXPECT_EQ(whole.outcome, BulkTextFileRead::Outcome::text);
    EXPECT_EQ(whole.text.size(), mirrors.size());
    EXPECT_EQ(readBulkTextFile(write("big.txt", std::string(65, 'x')), 64).outcome,
              BulkTextFileRead::Outcome::tooLarge);
    EXPECT_EQ(readBulkTextFile(write("bad.txt", "https://d.example/\xFF\xFE"), 64).outcome,
              BulkTextFileRead::Outcome::unreadable);
    EXPECT_EQ(readBulkTextFile(dir).outcome, BulkTextFileRead::Outcome::notAFile);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(readBulkTextFile(dir / "fifo").outcome, BulkTextFileRead::Outcome::notAFile) << "never blocks";
}

}  // namespace
}  // namespace fetchwell
