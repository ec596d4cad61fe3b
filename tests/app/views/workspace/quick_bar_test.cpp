/*
 * Checks the quick capture bar on two levels: the plain functions that give its texts and button
 * states, and the real widget bound to a view model from the harness. In the widget tests text
 * enters through key events, a paste or setQuickURLInput, and the expectations follow it to the
 * field, the view model, the task list, a toast or a sheet. The bar takes the view model by
 * reference, so the harness is created first and outlives it. Many checks read a value straight
 * after the call that changes it, so those updates must not wait for the event loop.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <string>

#include "app/views/workspace/QuickCaptureBarModel.h"
#include "app/views/workspace/QuickCaptureBarView.h"
#include "core/coordinator/BulkURLParser.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/BarsTestSupport.h"

namespace fetchwell {
namespace {

using test::BarsTest;
using zanth::ZanthLanguage;

const QColor kQuickBarAccent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);

// The two buttons read the same text differently: clear goes by the raw text, download by what is
// left after trimming. For " \n\t " the raw text is not empty, so clear shows, but nothing is left
// after trimming, so download stays off.
TEST(QuickCaptureBarModel, TitleAndButtonsFollowTheRawAndTrimmedText) {
    EXPECT_EQ(quickbar::downloadButtonTitle(16, ZanthLanguage::en), "Download (16×)");
    EXPECT_EQ(quickbar::downloadButtonTitle(8, ZanthLanguage::tr), "İndir (8×)");
    struct Case {
        const char* input;
        bool clear;
        bool download;
    };
    // U+2003 is a space outside ASCII, so trimming that knew just the ASCII blanks would wrongly
    // enable the download button for it. "x" enables it too: validity is not judged at this stage.
    for (const Case& c : {Case{"", false, false}, Case{" \n\t ", true, false}, Case{"\u2003", true, false},
                          Case{" https://example.com/a ", true, true}, Case{"x", true, true}}) {
        EXPECT_EQ(quickbar::showsClearButton(c.input), c.clear) << c.input;
        EXPECT_EQ(quickbar::downloadButtonEnabled(c.input), c.download) << c.input;
    }
}

// Chosen Turkish, every word of the bar reads Turkish but the playlist button, which keeps its one name.
TEST(QuickCaptureBarModel, EveryTextHasItsTurkish) {
    const auto en = quickbar::quickCaptureTexts(ZanthLanguage::en);
    const auto tr = quickbar::quickCaptureTexts(ZanthLanguage::tr);
    // The pairs are held as strings so that a failure prints the English text that has no
    // translation of its own. The playlist title is left out here because it is meant to be equal
    // in both languages.
    for (const auto& [english, turkish] :
         std::vector<std::pair<std::string, std::string>>{{en.placeholder, tr.placeholder},
                                                          {en.bulkLinks, tr.bulkLinks},
                                                          {en.options, tr.options},
                                                          {en.bulkTooltip, tr.bulkTooltip},
                                                          {en.playlistTooltip, tr.playlistTooltip}}) {
        EXPECT_NE(english, turkish) << english;
    }
    EXPECT_EQ(tr.playlist, "Playlist");
}

TEST_F(BarsTest, ReturnAddsAValidLinkAndEmptiesTheField) {
    auto h = harness();
    QuickCaptureBarView bar(*h->vm, kQuickBarAccent);
    // Real key events are sent, so this covers the way from the field to the view model;
    // setQuickURLInput in other tests covers the opposite way.
    QTest::keyClicks(bar.field(), "https://example.com/files/archive.zip");
    EXPECT_EQ(h->vm->quickURLInput(), "https://example.com/files/archive.zip");
    EXPECT_TRUE(bar.downloadButton()->isEnabled());

    QTest::keyClick(bar.field(), Qt::Key_Return);
    EXPECT_EQ(bar.field()->text(), "") << "emptied at once, before the enqueue answers";
    EXPECT_TRUE(h->waitForToast("Added to queue: archive.zip"));
    // Fatal on purpose: front() on an empty list in the lines below would be undefined behaviour.
    ASSERT_EQ(h->vm->tasks().size(), 1u);
    EXPECT_EQ(h->vm->tasks().front().urlString, "https://example.com/files/archive.zip");
    // Compared with the current setting and not with a number, so a changed default does not break
    // the test.
    EXPECT_EQ(h->vm->tasks().front().segmentCount, h->vm->settings().defaultSegmentCount);
    EXPECT_FALSE(bar.clearButton()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.downloadButton()->isEnabled());
}

TEST_F(BarsTest, RefusedOrBlankInputStaysInTheField) {
    auto h = harness();
    QuickCaptureBarView bar(*h->vm, kQuickBarAccent);

    // An ftp link is not blank, so Return does submit it and the refusal comes with an error
    // toast. The text must survive so that the user can correct it.
    QTest::keyClicks(bar.field(), "ftp://example.com/a.iso");
    QTest::keyClick(bar.field(), Qt::Key_Return);
    EXPECT_TRUE(h->waitForToast("Please enter a valid HTTP or HTTPS URL."));
    EXPECT_TRUE(h->vm->toastIsError());
    EXPECT_EQ(bar.field()->text(), "ftp://example.com/a.iso");

    // Return reaches the view model even with the download button disabled; it ignores blanks.
    bar.field()->clear();
    // QLineEdit::clear() emits textChanged but not textEdited. Emptying the view model as well
    // gives a known start whichever of the two signals the bar follows.
    h->vm->setQuickURLInput("");
    QTest::keyClicks(bar.field(), "   ");
    EXPECT_TRUE(bar.clearButton()->isVisibleTo(&bar));
    EXPECT_FALSE(bar.downloadButton()->isEnabled());
    // The marker makes silence testable: if the blank input raised a toast, that toast would
    // replace it and the check below would fail.
    h->vm->showToast("marker", false);
    QTest::keyClick(bar.field(), Qt::Key_Return);
    // The checks that follow expect nothing to have happened, so pending work has to finish first;
    // without these two waits a late enqueue or toast would go unnoticed.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(test::drainMainQueue());
    EXPECT_EQ(h->vm->quickURLInput(), "   ");
    EXPECT_EQ(h->toast(), "marker");
    EXPECT_TRUE(h->vm->tasks().empty());

    bar.clearButton()->click();
    EXPECT_EQ(h->vm->quickURLInput(), "");
    EXPECT_EQ(bar.field()->text(), "");
}

TEST_F(BarsTest, SheetButtonsPassTheFieldAsTyped) {
    auto h = harness();
    QuickCaptureBarView bar(*h->vm, kQuickBarAccent);

    // A stale value is planted first, so the empty text found after the click proves that the
    // button resets it and does not just leave it alone.
    h->vm->setBulkImportInitialText("left over");
    h->vm->setQuickURLInput("https://example.com/a.zip");
    bar.bulkLinksButton()->click();
    EXPECT_TRUE(h->vm->showingBulkImportSheet());
    EXPECT_EQ(h->vm->bulkImportInitialText(), "") << "the field's text is not used";

    h->vm->setQuickURLInput("  https://example.com/b.zip ");
    bar.optionsButton()->click();
    EXPECT_TRUE(h->vm->showingNewDownloadSheet());
    EXPECT_EQ(h->vm->sheetInitialURL(), "  https://example.com/b.zip ") << "untrimmed";

    // The sheet is closed and the field emptied before the second click, so the address found
    // afterwards can come neither from the field nor from the earlier opening.
    h->vm->setShowingNewDownloadSheet(false);
    h->vm->setQuickURLInput("");
    h->clipboard->simulateCopy("https://example.com/c.iso");
    bar.optionsButton()->click();
    EXPECT_EQ(h->vm->sheetInitialURL(), "https://example.com/c.iso") << "an empty field lets the clipboard in";
}

// Links typed one key at a time stay in the field, every key landing there, until Return takes
// them to Bulk Import; links pasted at once go there straight away.
TEST_F(BarsTest, SeveralLinksGoToBulkImportWhenPastedNeverMidTyping) {
    const std::string first = "https://example.com/a.zip";
    const std::string second = "http://example.com/b.iso";
    enum class Arrives { typed, pastedTogether, pastedOneByOne };
    const struct Case {
        const char* name;
        Arrives arrives;
        bool straightToBulk;
    } cases[] = {
        {"typed key by key", Arrives::typed, false},
        {"two links in one paste", Arrives::pastedTogether, true},
        {"one link pasted beside a typed one", Arrives::pastedOneByOne, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own harness and bar, since an opened sheet or leftover text from one
        // case would decide the next.
        auto h = harness();
        QuickCaptureBarView bar(*h->vm, kQuickBarAccent);
        bar.field()->setFocus();
        switch (c.arrives) {
            case Arrives::typed: QTest::keyClicks(bar.field(), QString::fromStdString(first + " " + second)); break;
            case Arrives::pastedTogether:
                QGuiApplication::clipboard()->setText(QString::fromStdString(first + "\n" + second));
                // The field's own paste shortcut reads the system clipboard, which is why the text
                // is put there and not into the harness's clipboard.
                QTest::keyClick(bar.field(), Qt::Key_V, Qt::ControlModifier);
                break;
            case Arrives::pastedOneByOne:
                // The trailing space keeps the typed link apart from the pasted one; without it
                // both would run together into one address.
                QTest::keyClicks(bar.field(), QString::fromStdString(first + " "));
                QGuiApplication::clipboard()->setText(QString::fromStdString(second));
                QTest::keyClick(bar.field(), Qt::Key_V, Qt::ControlModifier);
                break;
        }
        if (c.straightToBulk) {
            EXPECT_TRUE(h->vm->showingBulkImportSheet());
            // Counting parsed links, not comparing text, leaves open which separator stands
            // between them when they are handed over.
            EXPECT_EQ(BulkURLParser::extract(h->vm->bulkImportInitialText()).size(), 2u);
            // The pasted cases end here; what follows describes typed text, which is still in the
            // field and needs Return.
            continue;
        }
        EXPECT_FALSE(h->vm->showingBulkImportSheet());
        EXPECT_EQ(bar.field()->text().toStdString(), first + " " + second) << "no key lost";
        EXPECT_EQ(h->vm->quickURLInput(), first + " " + second);

        QTest::keyClick(bar.field(), Qt::Key_Return);
        EXPECT_TRUE(h->vm->showingBulkImportSheet());
        // Besides the number, the order is checked: the links must come out as they were typed.
        const std::vector<BulkParsedLink> links = BulkURLParser::extract(h->vm->bulkImportInitialText());
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(links[0].urlString, first);
        EXPECT_EQ(links[1].urlString, second);
    }
}

TEST_F(BarsTest, QuickBarMirrorsTheViewModel) {
    auto h = harness();
    QuickCaptureBarView bar(*h->vm, kQuickBarAccent);
    h->vm->setQuickURLInput("https://example.com/x");
    EXPECT_EQ(bar.field()->text(), "https://example.com/x");
    EXPECT_TRUE(bar.downloadButton()->isEnabled());

    // Settings are changed on a copy and saved whole. The label is read right after the save, so
    // the bar has to refresh during saveSettings itself.
    FetchwellSettings settings = h->vm->settings();
    settings.defaultSegmentCount = 16;
    h->vm->saveSettings(settings);
    EXPECT_EQ(bar.downloadButton()->text(), "Download (16×)");
    // A second value shows that the label follows later saves too, not just the first one.
    settings.defaultSegmentCount = 8;
    h->vm->saveSettings(settings);
    EXPECT_EQ(bar.downloadButton()->text(), "Download (8×)");

    h->vm->setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(bar.downloadButton()->text(), "İndir (8×)");
    EXPECT_EQ(bar.bulkLinksButton()->text(), "Toplu Link");
    EXPECT_EQ(bar.optionsButton()->text(), "Seçenek && Medya") << "a lone & would vanish as a shortcut mark";
}

TEST_F(BarsTest, QuickBarIsDrawnInBothLanguagesAndWithHostileText) {
    auto h = harness();
    QuickCaptureBarView bar(*h->vm, kQuickBarAccent);
    bar.resize(1180, bar.sizeHint().height());
    test::saveViewPNG(bar, "quick-bar-en");

    h->vm->setLanguage(ZanthLanguage::tr);
    test::saveViewPNG(bar, "quick-bar-tr");

    // 2,000 characters with bidi overrides and control characters: shown, kept, not enqueued.
    std::string hostile = "https://example.com/\u202Egnp.exe\u202C/";
    while (hostile.size() < 2000) hostile += "\u05D0\x01\x1B[31m";
    // size() counts bytes, not characters. The text starts at 34 bytes and grows by 8 a round (two
    // for the Hebrew letter, one for each control character, four for "[31m"), so 246 rounds end
    // the loop at 2,002 bytes.
    h->vm->setQuickURLInput(hostile);
    EXPECT_EQ(h->vm->quickURLInput(), hostile);
    // The button is enabled because the text is not blank. Nothing is submitted in this test, so
    // the input gets no verdict here.
    EXPECT_TRUE(bar.downloadButton()->isEnabled());
    bar.resize(760, bar.height());
    test::saveViewPNG(bar, "quick-bar-tr-long");
}

}  // namespace
}  // namespace fetchwell
