/*
 * Exercises the version and logs page and the badge that opens it, through real widgets and a real
 * logger writing to a temporary directory. Entries go into the logger first, then a view is shown
 * and reads them, and the checks look at the labels and buttons found in its widget tree. What the
 * view holds is a snapshot: an entry written later appears once the log is read again, while a
 * language change redraws from what was already read. The tests therefore depend on the order of
 * logging, showing, clicking and reloading.
 */
#include "kit-ui/chrome/ZanthVersionAndLogsView.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "tests/kit-ui/chrome/ChromeTestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;

// Members are initialised in the order they are declared, so dir_ has to stay above logger_, which
// is built from it. The logger and version_ carry the same version and build.
class VersionLogsTest : public test::ChromeTest {
protected:
    fs::path dir_ = fetchwell::test::makeTempDir("logs");
    ZanthAppLogger logger_{"TestApp", dir_, 4096, 3, [] { return ZanthAppVersion{"2.1.0", "321"}; }};
    ZanthAppVersion version_{"2.1.0", "321"};

    // Builds a shown view on logger_. Log entries written before this call are in the view, later
    // ones are not until it reads again. The default app name is one without bundled release
    // records, so the release list then depends on fallback alone. Without onClose the view has no
    // close button.
    std::unique_ptr<ZanthVersionAndLogsView> page(std::string appName = "NoSuchApp",
                                                  std::vector<ZanthReleaseLogRecord> fallback = {},
                                                  std::function<void()> onClose = nullptr) {
        auto view = std::make_unique<ZanthVersionAndLogsView>(std::move(appName), version_, logger_,
                                                              ZanthProductPalette::deepViolet, ZanthLanguage::en,
                                                              std::move(fallback), std::move(onClose));
        view->resize(760, 600);
        view->show();  // reads both lists
        return view;
    }
    // Collects the text of the labels whose object name is "message", in the order of the widget
    // tree. The tests rely on this being the order on screen, newest entry first.
    static std::vector<std::string> messages(const QWidget& view) {
        std::vector<std::string> out;
        for (auto* l : view.findChildren<QLabel*>("message")) out.push_back(l->text().toStdString());
        return out;
    }
    // Compares whole texts, not parts of them, and looks at hidden labels too, since findChildren
    // does not care about visibility.
    static bool showsText(const QWidget& view, const std::string& text) {
        for (auto* l : view.findChildren<QLabel*>()) {
            if (l->text().toStdString() == text) return true;
        }
        return false;
    }
};

TEST_F(VersionLogsTest, LevelFilterAndLimits) {
    logger_.log(ZanthLogLevel::debug, "net", "d");
    logger_.log(ZanthLogLevel::info, "net", "i");
    logger_.log(ZanthLogLevel::warn, "net", "w");
    auto view = page();
    EXPECT_EQ(messages(*view), (std::vector<std::string>{"w", "i", "d"}));  // "All" is debug: every level
    struct Case {
        int segment;
        std::vector<std::string> shown;
    };
    // The filter narrows step by step and then goes back to segment 0, which proves that entries
    // left out by a stricter level return when it is widened.
    for (const Case& c : std::vector<Case>{{1, {"w", "i"}}, {2, {"w"}}, {3, {}}, {0, {"w", "i", "d"}}}) {
        // click() runs the handler before it returns and no events are processed here, so the old
        // message labels must have left the widget tree by then. Rows merely waiting for deletion
        // would be counted by the next check.
        view->levelButton(c.segment)->click();
        EXPECT_EQ(messages(*view), c.shown) << c.segment;
        EXPECT_TRUE(view->levelButton(c.segment)->isChecked());
    }
    view->levelButton(3)->click();
    EXPECT_TRUE(showsText(*view, "No runtime log entries match the filter yet."));
    view->copyButton()->click();  // nothing at ERROR: an empty copy, still "Copied"
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "");
    EXPECT_EQ(view->copyButton()->text().toStdString(), "Copied");
}

TEST_F(VersionLogsTest, ShowsAtMost120AndCopiesAtMost250) {
    // A logger of its own with a much larger size, in a subdirectory, so that all 260 entries are
    // kept and the view's limits are what cuts the list.
    ZanthAppLogger big("Big", dir_ / "big", 4 * 1024 * 1024, 1, [] { return ZanthAppVersion{"1", "1"}; });
    // Appended: GCC 12 sees a false overlap in "literal" + std::string&& (-Wrestrict).
    for (int i = 0; i < 260; ++i) big.log(ZanthLogLevel::info, "c", std::string("m").append(std::to_string(i)));
    ZanthVersionAndLogsView view("Big", version_, big, ZanthProductPalette::deepCyan, ZanthLanguage::en, {});
    view.show();
    // Of m0 to m259 the newest 120 are held, which is m259 down to m140.
    ASSERT_EQ(view.entries().size(), 120U);
    EXPECT_EQ(messages(view).front(), "m259");
    // The copy reaches further back than the 120 entries on the page, so it cannot be made from
    // entries() alone.
    view.copyLog();
    const QString copied = QGuiApplication::clipboard()->text();
    // Counts lines whether or not the last one ends in a newline: 250 newlines at the end of each
    // line, or 249 and an open last line, both give 250.
    EXPECT_EQ(copied.count('\n') + (copied.endsWith('\n') ? 0 : 1), 250);
    EXPECT_TRUE(copied.contains("m259"));
    // Ten of the 260 entries fall outside the copy, m0 to m9. The newline in the pattern matters,
    // because a plain "m9" would also match m90 to m99, which are copied.
    EXPECT_FALSE(copied.contains("m9\n"));
}

TEST_F(VersionLogsTest, ClearRemovesRotatedCopies) {
    // 200 messages of 100 characters make 20000 characters, well over the 4096 given to logger_,
    // so the log is spread over several files.
    for (int i = 0; i < 200; ++i) logger_.log(ZanthLogLevel::info, "rot", std::string(100, 'x'));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(logger_.logDirectoryURL())) files += e.is_regular_file() ? 1 : 0;
    // Without a second file the rest of the test would pass while saying nothing about rotated
    // copies.
    ASSERT_GT(files, 1U);
    auto view = page();
    view->findChild<QPushButton*>("clearButton")->click();
    EXPECT_TRUE(view->entries().empty());
    files = 0;
    // This iterator throws when the directory is missing, so clearing has to remove the files and
    // leave the directory in place.
    for (const auto& e : fs::directory_iterator(logger_.logDirectoryURL())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 0U);
    // Logging must still work after a clear, although the files were removed. The view needs
    // reloadLog() because this entry is newer than its last read.
    logger_.log(ZanthLogLevel::error, "again", "back");
    view->reloadLog();
    EXPECT_EQ(messages(*view), (std::vector<std::string>{"back"}));
}

TEST_F(VersionLogsTest, ReleasesFromTheBundleWinOverTheFallback) {
    // The record names another app than either page does, so the checks below can tell it from a
    // bundled one.
    ZanthReleaseLogRecord fallback;
    fallback.timestamp = "2026-01-02T03:04:05Z";
    fallback.app = "Other";
    fallback.toVersion = "0.9.0";
    fallback.summary = "";
    auto withFallback = page("NoSuchApp", {fallback});
    ASSERT_EQ(withFallback->releases().size(), 1U);
    EXPECT_EQ(withFallback->releases().front().toVersion, "0.9.0");         // taken unchanged, not filtered by app
    EXPECT_TRUE(withFallback->findChildren<QLabel*>("summary").isEmpty());  // an empty summary has no line

    // This app has bundled records, so the same fallback is passed over: the first record names
    // Fetchwell and not "Other".
    auto bundled = page("Fetchwell", {fallback});
    ASSERT_FALSE(bundled->releases().empty());
    EXPECT_EQ(bundled->releases().front().app, "Fetchwell");

    auto none = page("NoSuchApp", {});
    EXPECT_TRUE(showsText(*none, "No release log records found for this build."));
}

TEST_F(VersionLogsTest, TimeColumn) {
    struct Case {
        std::string timestamp, shown;
    };
    // After the T at most eight characters are kept, which drops the fraction and the Z, and a
    // timestamp that breaks off gives whatever is there. Without a T the third row yields its
    // first eight characters, and shorter or empty text comes back as it is.
    for (const Case& c : std::vector<Case>{{"2026-12-12T22:25:56.123Z", "22:25:56"},
                                           {"2026-12-12T22:2", "22:2"},
                                           {"20261212 22:25", "20261212"},
                                           {"short", "short"},
                                           {"", ""}}) {
        EXPECT_EQ(ZanthVersionAndLogsView::timeText(c.timestamp), c.shown) << c.timestamp;
    }
}

TEST_F(VersionLogsTest, MarkupIsShownLiterallyAndHugeMessagesAreCut) {
    logger_.log(ZanthLogLevel::info, "<i>cat</i>", "<b>x</b>");
    logger_.log(ZanthLogLevel::info, "huge", std::string(50000, 'y'));
    auto view = page();
    const auto labels = view->findChildren<QLabel*>("message");
    // front() and back() below need a list that is not empty. The newest entry comes first, so
    // back() is the markup message and front() the huge one.
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels.back()->text().toStdString(), "<b>x</b>");
    // A QLabel left at its default format guesses whether its text is rich, and would turn
    // <b>x</b> into a bold x. Each label therefore has to be set to plain text.
    for (auto* l : view->findChildren<QLabel*>()) EXPECT_EQ(l->textFormat(), Qt::PlainText);
    // The 50000 characters are cut to the limit, and the one beyond it is a character added to the
    // cut text.
    EXPECT_EQ(labels.front()->text().size(), ZanthVersionAndLogsView::kShownMessageChars + 1);
}

TEST_F(VersionLogsTest, SheetHeaderAndBadge) {
    int closed = 0;
    auto sheet = page("ZanthRAM", {}, [&] { ++closed; });
    ASSERT_NE(sheet->closeButton(), nullptr);
    sheet->closeButton()->click();
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(showsText(*sheet, "ZanthRAM · Version & Logs"));
    EXPECT_EQ(page()->closeButton(), nullptr);

    ZanthVersionBadgeButton badge("TestBadgeApp", version_, nullptr, ZanthProductPalette::deepCyan, ZanthLanguage::en,
                                  false, true);
    // A null logger makes the badge use the shared logger of its app name. Comparing addresses
    // proves it is that very object and not an equal one.
    EXPECT_EQ(&badge.logger(), &ZanthAppLogger::shared("TestBadgeApp"));
    EXPECT_EQ(badge.badgeButton()->toolTip().toStdString(),
              "Version v2.1.0 (321) — Click to view Release History & Logs");
    // No factory handed in: the feedback component's compact button.
    auto* feedback = qobject_cast<ZanthFeedbackButton*>(badge.findChild<QWidget*>("feedbackSlot"));
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->buttonStyle(), ZanthFeedbackButtonStyle::compactIcon);
    badge.show();
    badge.badgeButton()->click();
    // sheet() is dereferenced from here on, so the test stops if the click did not open it.
    ASSERT_TRUE(badge.isPresented());
    EXPECT_EQ(badge.sheet()->windowModality(), Qt::WindowModal);
    EXPECT_GE(badge.sheet()->minimumWidth(), 720);
    EXPECT_GE(badge.sheet()->minimumHeight(), 560);
    auto* inner = badge.sheet()->findChild<ZanthVersionAndLogsView*>();
    ASSERT_NE(inner, nullptr);
    // Closing from inside the view has to reach the badge, which then no longer counts as
    // presenting.
    inner->closeButton()->click();
    EXPECT_FALSE(badge.isPresented());
}

// A language change redraws every text of the page, of the badge and of its open sheet at once,
// without reading the log or the release history again and with the filter as it was.
TEST_F(VersionLogsTest, ALanguageChangeRedrawsEveryTextAndKeepsTheListsAndFilter) {
    logger_.log(ZanthLogLevel::info, "net", "i1");
    logger_.log(ZanthLogLevel::warn, "net", "w1");
    ZanthReleaseLogRecord record;
    record.timestamp = "2026-01-02T03:04:05Z";
    record.app = "NoSuchApp";
    record.toVersion = "2.1.0";
    record.summary = "Faster starts";
    record.summaryI18n = {{"en", "Faster starts"}, {"tr", "Daha hızlı açılış"}};
    record.detailsI18n = {{"en", {"Cache kept"}}, {"tr", {"Önbellek korunur"}}};
    auto view = page("NoSuchApp", {record}, [] {});
    // Hides i1, and makes a filter that differs from the initial one, so a reset during the
    // language change would show.
    view->levelButton(2)->click();  // WARN+
    view->copyButton()->click();
    ASSERT_EQ(messages(*view), (std::vector<std::string>{"w1"}));
    // This entry would pass the WARN filter, so if setLanguage() read the log again, e1 would turn
    // up in the messages checked below.
    logger_.log(ZanthLogLevel::error, "net", "e1");  // written after the last read

    // Each row: a text in English, and the same place's text after the change to Turkish.
    struct Case {
        std::string en, tr;
    };
    const std::vector<Case> texts{
        {"NoSuchApp · Version & Logs", "NoSuchApp · Sürüm & Loglar"},
        {"Version & Release Info", "Sürüm Bilgileri"},
        {"Application version details, full release changelog from initial release to latest, and runtime logs.",
         "Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm değişiklik geçmişi ve çalışma logları."},
        {"Version:", "Sürüm:"},
        {"Release History (CHANGELOG)", "Sürüm Geçmişi (Değişiklik Logu)"},
        {"Rotating Runtime Logs", "Uygulama Çalışma Logları"},
        {"Faster starts", "Daha hızlı açılış"},
        {"• Cache kept", "• Önbellek korunur"},
    };
    // Finding each English text first gives the later check for its absence a meaning, since a
    // text that was never there would pass it as well.
    for (const Case& c : texts) EXPECT_TRUE(showsText(*view, c.en)) << c.en;
    view->setLanguage(ZanthLanguage::tr);
    for (const Case& c : texts) {
        EXPECT_TRUE(showsText(*view, c.tr)) << c.tr;
        EXPECT_FALSE(showsText(*view, c.en)) << c.en;
    }
    EXPECT_EQ(view->levelButton(0)->text().toStdString(), "Tümü");
    EXPECT_EQ(view->copyButton()->text().toStdString(), "Kopyalandı");
    EXPECT_EQ(view->findChild<QPushButton*>("folderButton")->text().toStdString(), "Klasör");
    EXPECT_EQ(view->findChild<QPushButton*>("clearButton")->text().toStdString(), "Temizle");
    EXPECT_EQ(view->findChild<QPushButton*>("refreshButton")->toolTip().toStdString(), "Logları yenile");
    auto* feedback = qobject_cast<ZanthFeedbackButton*>(view->findChild<QWidget*>("feedbackSlot"));
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->language(), ZanthLanguage::tr);
    // Nothing read again: the filter, the entries and the release records as they were.
    EXPECT_EQ(view->minimumLevel(), ZanthLogLevel::warn);
    EXPECT_TRUE(view->levelButton(2)->isChecked());
    EXPECT_EQ(messages(*view), (std::vector<std::string>{"w1"}));
    // The stored record still holds both languages. The text to show is picked from it at drawing
    // time, which is why no new read is needed.
    EXPECT_EQ(view->releases(), (std::vector<ZanthReleaseLogRecord>{record}));
    // With nothing at the filter, the empty text follows the language too.
    view->levelButton(3)->click();
    // The click on ERROR did read the log again and brought in e1. The logger is then emptied
    // without the view knowing, and e1 staying through the change to Turkish shows that the
    // drawing uses the held entries.
    view->setLanguage(ZanthLanguage::en);
    logger_.clear();
    view->setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(messages(*view), (std::vector<std::string>{"e1"}));
    view->clearLog();
    EXPECT_TRUE(showsText(*view, "Filtreye uyan çalışma logu henüz yok."));
    view->setLanguage(ZanthLanguage::en);
    EXPECT_TRUE(showsText(*view, "No runtime log entries match the filter yet."));

    // The badge: its tooltip, its feedback button and the open sheet, whose filter stays.
    ZanthVersionBadgeButton badge("NoSuchApp", version_, &logger_, ZanthProductPalette::deepCyan, ZanthLanguage::en,
                                  false, true);
    badge.show();
    badge.badgeButton()->click();
    ASSERT_TRUE(badge.isPresented());
    auto* sheet = badge.sheet()->findChild<ZanthVersionAndLogsView*>();
    ASSERT_NE(sheet, nullptr);
    sheet->levelButton(1)->click();
    badge.setLanguage(ZanthLanguage::tr);
    EXPECT_EQ(badge.badgeButton()->toolTip().toStdString(),
              "Sürüm v2.1.0 (321) — Sürüm Geçmişi ve Logları görmek için tıklayın");
    EXPECT_EQ(qobject_cast<ZanthFeedbackButton*>(badge.findChild<QWidget*>("feedbackSlot"))->language(),
              ZanthLanguage::tr);
    EXPECT_EQ(badge.sheet()->windowTitle().toStdString(), "NoSuchApp · Sürüm & Loglar");
    // The same view must be kept and changed in place. A rebuilt one would lose the filter and
    // leave the pointer used below dangling.
    EXPECT_EQ(badge.sheet()->findChild<ZanthVersionAndLogsView*>(), sheet);
    EXPECT_EQ(sheet->language(), ZanthLanguage::tr);
    EXPECT_EQ(sheet->levelButton(0)->text().toStdString(), "Tümü");
    EXPECT_EQ(sheet->minimumLevel(), ZanthLogLevel::info);
    sheet->closeButton()->click();
}

TEST_F(VersionLogsTest, FeedbackSlotTakesTheHostsButton) {
    std::vector<bool> made;
    // The factory is set for the whole process and captures the local vector by reference, so it
    // must be taken back before this test returns, or later tests would call into a vector that is
    // gone.
    zanthSetFeedbackButtonFactory(
        [&](const std::string& app, const ZanthAppVersion&, ZanthLanguage, bool compact, QWidget* parent) {
            made.push_back(compact);
            EXPECT_EQ(app, "TestApp");
            return new QPushButton("feedback", parent);
        });
    ZanthVersionBadgeButton badge("TestApp", version_, &logger_, ZanthProductPalette::deepCyan, ZanthLanguage::en, true,
                                  true);
    ZanthVersionAndLogsView view("TestApp", version_, logger_, ZanthProductPalette::deepCyan, ZanthLanguage::en, {});
    // Taking the factory back before either widget is shown also proves that both ask for their
    // button while being constructed, the badge for a compact one and the view for a full one.
    zanthSetFeedbackButtonFactory(nullptr);
    EXPECT_EQ(made, (std::vector<bool>{true, false}));
    // The factory gives its button no object name, so "feedbackSlot" is set by the badge and the
    // view themselves.
    EXPECT_NE(badge.findChild<QWidget*>("feedbackSlot"), nullptr);
    EXPECT_NE(view.findChild<QWidget*>("feedbackSlot"), nullptr);
}

}  // namespace
}  // namespace zanth
