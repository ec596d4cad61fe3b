/*
 * Checks the workspace's banners from the decision to the pixels. A table feeds inputs to the
 * function that picks the banners and compares their order, texts, tones and buttons. Tooltips and
 * one-line labels are then tested alone, with hostile text and odd margins. The remaining tests
 * put the banner view over a real view model and bring about each condition, such as a stalled
 * disk, an unreadable state file or a copied link, then check that the strip appears and goes away
 * again. Labels are laid out on event processing, so sizes are read only after pumping.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QWidget>

#include "app/views/parts/BarWidgets.h"
#include "app/views/workspace/WorkspaceBanners.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::pumpUntil;
using test::ViewModelHarness;
using A = WorkspaceBannerAction;
using BannerKind = WorkspaceBannerKind;
using zanth::ZanthGlassTokens;
using zanth::ZanthLanguage;

// The tests pass this accent in themselves, so a banner that should take the accent can be told
// from one with the fixed warning or danger tone.
const QColor kAccent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);

// A tool counts as found when its path is set; leaving the path unset is what makes it missing.
MediaDependencyStatus tools(bool ytDlp, bool ffmpeg) {
    MediaDependencyStatus status;
    if (ytDlp) status.ytDlpPath = "/usr/bin/yt-dlp";
    if (ffmpeg) status.ffmpegPath = "/usr/bin/ffmpeg";
    return status;
}

// Reduces a banner to its buttons' actions in display order, so the table can compare them without
// repeating the titles.
std::vector<A> actions(const WorkspaceBanner& banner) {
    std::vector<A> out;
    for (const auto& button : banner.buttons) out.push_back(button.action);
    return out;
}

TEST(WorkspaceBannersTest, DecisionsTable) {
    // `kinds` describes the whole stack, while the fields after it describe only the banner on
    // top. A banner further down is checked in detail by a row where it stands alone.
    struct Case {
        const char* name;
        WorkspaceBannerInputs in;
        std::vector<BannerKind> kinds;
        // Of the first banner:
        std::string title;
        std::string detail;
        QColor tone;
        std::vector<A> buttons;
        bool spinner = false;
    };
    // Used where yt-dlp and ffmpeg are both missing, and also while an installation runs without a
    // status of its own; a status text replaces it.
    const std::string hint =
        "Install yt-dlp & ffmpeg in 1 click to download YouTube, 4K videos, playlists & subtitles.";
    // Only what is missing is named.
    const std::string ffmpegHint = "Install ffmpeg in 1 click to download YouTube, 4K videos, playlists & subtitles.";
    // Not const, because the same inputs are run again in Turkish further down. Fields that are
    // not named keep their defaults, so English need not be stated here.
    WorkspaceBannerInputs allFour{.dependencyStatus = tools(true, false),
                                  .detectedClipboardURL = "https://example.com/a.zip",
                                  .awaitingSourceRefreshFileName = "movie.mkv",
                                  .pendingQueueActionMessage = "Sleeping in 12 s"};
    // The first row expects no banner, so its empty texts and colour are never compared. A running
    // installation outranks the missing-tools wording: title, tone and button change, and the
    // spinner shows. The state folder's warning comes before the unread state file, and that one
    // before the tools.
    const std::vector<Case> cases{
        {"tools present, nothing else", {.dependencyStatus = tools(true, true)}, {}, "", "", {}, {}},
        {"only ffmpeg missing",
         {.dependencyStatus = tools(true, false)},
         {BannerKind::missingTools},
         "Missing video & audio dependencies: ffmpeg",
         ffmpegHint,
         ZanthGlassTokens::warning(),
         {A::installNow}},
        {"both missing",
         {.dependencyStatus = tools(false, false)},
         {BannerKind::missingTools},
         "Missing video & audio dependencies: yt-dlp, ffmpeg",
         hint,
         ZanthGlassTokens::warning(),
         {A::installNow}},
        {"installing, no status yet",
         {.dependencyStatus = tools(false, false), .isInstallingMediaEngine = true},
         {BannerKind::missingTools},
         "Installing media dependencies…",
         hint,
         kAccent,
         {A::showSetupDetails},
         true},
        {"installing with a status",
         {.dependencyStatus = tools(false, true),
          .isInstallingMediaEngine = true,
          .mediaEngineInstallStatus = "Downloading yt-dlp 42%"},
         {BannerKind::missingTools},
         "Installing media dependencies…",
         "Downloading yt-dlp 42%",
         kAccent,
         {A::showSetupDetails},
         true},
        {"all four stack in order",
         allFour,
         {BannerKind::missingTools, BannerKind::clipboardLink, BannerKind::sourceRefresh,
          BannerKind::pendingQueueAction},
         "Missing video & audio dependencies: ffmpeg",
         ffmpegHint,
         ZanthGlassTokens::warning(),
         {A::installNow}},
        {"only yt-dlp missing, in Turkish",
         {.language = ZanthLanguage::tr, .dependencyStatus = tools(false, true)},
         {BannerKind::missingTools},
         "Eksik video ve ses bağımlılıkları: yt-dlp",
         "YouTube, 4K video, oynatma listesi ve altyazı indirmek için yt-dlp aracını tek tıkla kurun.",
         ZanthGlassTokens::warning(),
         {A::installNow}},
        {"clipboard link",
         {.dependencyStatus = tools(true, true), .detectedClipboardURL = "https://x.test/a b"},
         {BannerKind::clipboardLink},
         "Link detected in clipboard:",
         "",
         kAccent,
         {A::downloadClipboardLink, A::dismissClipboardLink}},
        {"source refresh",
         {.dependencyStatus = tools(true, true), .awaitingSourceRefreshFileName = "movie.mkv"},
         {BannerKind::sourceRefresh},
         "Waiting for fresh download link from source page: movie.mkv",
         "Start the download in your browser (Chrome extension captures it automatically) or paste the new link "
         "below to resume saved bytes.",
         ZanthGlassTokens::warning(),
         {A::pasteNewURL, A::cancelSourceRefresh}},
        {"the state folder takes no writes: first of all, no button",
         {.dependencyStatus = tools(true, false), .stateSaveProblem = "Read-only file system"},
         {BannerKind::stateNotSaved, BannerKind::missingTools},
         "Downloads are not being saved to disk",
         "Fetchwell cannot write its state folder (Read-only file system). Downloads go on, but what changes is "
         "kept in memory only until the folder takes writes again.",
         ZanthGlassTokens::danger(),
         {}},
        {"the state folder takes no writes, in Turkish",
         {.language = ZanthLanguage::tr, .dependencyStatus = tools(true, true), .stateSaveProblem = "No space left"},
         {BannerKind::stateNotSaved},
         "İndirmeler diske kaydedilmiyor",
         "Fetchwell durum klasörüne yazamıyor (No space left). İndirmeler sürüyor, ancak değişiklikler klasör "
         "yeniden yazılabilir olana kadar yalnızca bellekte tutuluyor.",
         ZanthGlassTokens::danger(),
         {}},
        {"the state file could not be read: after the writes' warning, before the tools'",
         {.dependencyStatus = tools(true, false),
          .stateSaveProblem = "Read-only file system",
          .unreadStateFileMovedTo = "/s/state.json.corrupt-20261218T121500Z"},
         {BannerKind::stateNotSaved, BannerKind::stateNotRead, BannerKind::missingTools},
         "Downloads are not being saved to disk",
         "Fetchwell cannot write its state folder (Read-only file system). Downloads go on, but what changes is "
         "kept in memory only until the folder takes writes again.",
         ZanthGlassTokens::danger(),
         {}},
        {"the state file could not be read",
         {.dependencyStatus = tools(true, true), .unreadStateFileMovedTo = "/s/state.json.corrupt-20261218T121500Z"},
         {BannerKind::stateNotRead},
         "The saved downloads could not be read",
         "state.json could not be read and was moved aside to /s/state.json.corrupt-20261218T121500Z. The "
         "downloads and settings it held are not loaded; their saved bytes stay on disk, and Scan Disk lists them "
         "apart.",
         ZanthGlassTokens::warning(),
         {A::dismissStateNotRead}},
        {"the state file could not be read, in Turkish",
         {.language = ZanthLanguage::tr,
          .dependencyStatus = tools(true, true),
          .unreadStateFileMovedTo = "/s/state.json.corrupt-20261218T121500Z"},
         {BannerKind::stateNotRead},
         "Kayıtlı indirmeler okunamadı",
         "state.json okunamadı ve /s/state.json.corrupt-20261218T121500Z konumuna taşındı. İçindeki indirmeler ve "
         "ayarlar yüklenmedi; kayıtlı baytları diskte kalır ve Diski Tara bunları ayrıca gösterir.",
         ZanthGlassTokens::warning(),
         {A::dismissStateNotRead}},
        {"countdown unchanged",
         {.dependencyStatus = tools(true, true), .pendingQueueActionMessage = "Quit in 3 s"},
         {BannerKind::pendingQueueAction},
         "Quit in 3 s",
         "",
         ZanthGlassTokens::warning(),
         {A::cancelPendingQueueAction}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto banners = workspaceBanners(c.in, kAccent);
        std::vector<BannerKind> kinds;
        for (const auto& banner : banners) kinds.push_back(banner.kind);
        // Compared before the empty check below, so a row that expects no banner still fails if
        // one appears.
        EXPECT_EQ(kinds, c.kinds);
        // `front()` on an empty vector is undefined, and without banners there is nothing more to
        // compare.
        if (banners.empty()) continue;
        const WorkspaceBanner& first = banners.front();
        EXPECT_EQ(first.title, c.title);
        EXPECT_EQ(first.detail, c.detail);
        EXPECT_EQ(first.tone, c.tone);
        EXPECT_EQ(actions(first), c.buttons);
        EXPECT_EQ(first.showsSpinner, c.spinner);
    }

    // The tone's strength tells the banners apart.
    const auto four = workspaceBanners(allFour, kAccent);
    // Stops the test here if the count is off, because the loop and the checks after it index up
    // to 3.
    ASSERT_EQ(four.size(), 4u);
    // Fill and border opacity in stack order: tools, clipboard link, source refresh, pending
    // action. The first three share a fill of 0.14 and differ in the border alone.
    const std::vector<std::pair<double, double>> opacities{{0.14, 0.42}, {0.14, 0.45}, {0.14, 0.48}, {0.18, 0.55}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(four[i].fillOpacity, opacities[i].first) << i;
        EXPECT_DOUBLE_EQ(four[i].borderOpacity, opacities[i].second) << i;
    }
    // The address travels in a field of its own and not in the title, so it can be compared
    // unchanged after the language switch.
    EXPECT_EQ(four[1].link, "https://example.com/a.zip");

    // Turkish: every sentence changes; the link, file name and countdown do not.
    allFour.language = ZanthLanguage::tr;
    const auto tr = workspaceBanners(allFour, kAccent);
    EXPECT_EQ(tr[0].title, "Eksik video ve ses bağımlılıkları: ffmpeg");
    EXPECT_EQ(tr[0].buttons[0].title, "Şimdi Kur");
    EXPECT_EQ(tr[1].title, "Panoda indirme bağlantısı algılandı:");
    EXPECT_EQ(tr[1].link, "https://example.com/a.zip");
    EXPECT_EQ(tr[2].title, "Kaynak sayfadan yeni indirme bağlantısı bekleniyor: movie.mkv");
    // The countdown text is an input that is handed through, so it stays English here while its
    // button is translated.
    EXPECT_EQ(tr[3].title, "Sleeping in 12 s");
    EXPECT_EQ(tr[3].buttons[0].title, "İptal Et");
}

class WorkspaceBannersViewTest : public test::ViewsTest {};

// What a tooltip shows of `tip`: Qt draws it as rich text when it looks like markup.
QString shownToolTip(const QString& tip) {
    // Uses Qt's own guess about markup, so the result follows the branch a real tooltip would
    // take: plain text is returned untouched, anything else is rendered and read back as plain
    // text.
    if (!Qt::mightBeRichText(tip)) return tip;
    QTextDocument document;
    document.setHtml(tip);
    return document.toPlainText();
}

TEST_F(WorkspaceBannersViewTest, OutsideTextInTooltipsIsShownAsItStands) {
    // Besides tags and ampersands, the list has text that HTML would alter quietly: a line break
    // and two spaces in a row would collapse into single spaces. The 2000 opening brackets check
    // that long text survives whole, and the override character that text direction marks are
    // kept.
    const std::vector<std::string> texts{
        "<h1>Feed failed</h1>",
        "https://example.com/a.zip?x=<b>bold</b>&y=1",
        "<img src=x> & <script>alert(1)</script>",
        "\u202Eevil.exe \u05D0\u05D1 <i>x</i>",
        "line one <br>\nline  two",
        std::string(2000, '<'),
        "plain text stays plain",
    };
    for (const std::string& text : texts) {
        // Cut to 60 characters so that the 2000-character entry does not flood a failure message.
        SCOPED_TRACE(text.substr(0, 60));
        const QString q = QString::fromStdString(text);
        // A round trip: whatever escaping the helper adds must vanish when the tooltip is
        // rendered, leaving exactly the text that went in.
        EXPECT_EQ(shownToolTip(bars::plainToolTip(q)), q);
        // The label makes its own tooltip from the full text, so it has to pass the same round
        // trip as the helper.
        ElidedLabel label(Qt::ElideMiddle);
        label.setFullText(q);
        EXPECT_EQ(shownToolTip(label.toolTip()), q);
    }
    EXPECT_EQ(bars::plainToolTip(QStringLiteral("plain")), QStringLiteral("plain"))
        << "plain text keeps its own layout";
    // Empty text must give no tooltip at all; escaping wrapped around nothing would still pop up
    // an empty box.
    ElidedLabel empty(Qt::ElideMiddle);
    empty.setFullText(QString());
    EXPECT_TRUE(empty.toolTip().isEmpty());
}

// A one-line label asks for its margins too, so a top margin never costs its bottom row (an
// underscore), and cuts its text to the width inside them.
TEST(ElidedLabelTest, MarginsAreAskedForAndTheTextFitsInside) {
    // The order is left, top, right, bottom. The second case has a single pixel at the top, and
    // the third has four different values, so a mixed-up side would show.
    const QMargins cases[] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {6, 3, 9, 2}};
    const QString text = QStringLiteral("2026-12-15_pf_with_a_rather_long_name_underscored.iso");
    for (const QMargins& margins : cases) {
        SCOPED_TRACE(margins.top());
        QWidget holder;
        auto* layout = new QVBoxLayout(&holder);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* label = new ElidedLabel(Qt::ElideMiddle);
        label->setContentsMargins(margins);
        label->setFullText(text);
        layout->addWidget(label);
        layout->addStretch(1);
        // One line of text plus both vertical margins. For the last case that is the font height
        // plus 3 plus 2.
        const int needed = QFontMetrics(label->font()).height() + margins.top() + margins.bottom();
        EXPECT_GE(label->sizeHint().height(), needed);
        EXPECT_GE(label->minimumSizeHint().height(), needed);
        // 120 px is far too narrow for this name, which forces a cut, and the height is the least
        // the layout asks for, so the label gets no spare room that could hide a too small size
        // hint.
        holder.resize(120, holder.minimumSizeHint().height());
        holder.show();
        // The layout is applied while events are processed; the label's size and its cut text are
        // read only after that.
        QCoreApplication::processEvents();
        EXPECT_GE(label->height(), needed);
        // `contentsRect` already leaves the margins out. In the last case 6 and 9 are lost at the
        // sides, so a label 120 px wide has 105 px for its text.
        EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width());
        EXPECT_NE(label->text(), text) << "cut to fit";

        // At the height it asks for, a line of underscores is drawn, not clipped away.
        ElidedLabel underscores(Qt::ElideMiddle);
        underscores.setContentsMargins(margins);
        underscores.setFullText(QStringLiteral("__________"));
        // Takes exactly the size the label asks for, so the picture shows whether that size is
        // enough; a layout might have given it more.
        underscores.resize(underscores.sizeHint());
        const QImage shot = underscores.grab().toImage();
        // The corner pixel serves as the background colour, since an underscore is drawn near the
        // bottom of its line. A pixel that differs from it counts as drawn text.
        const QRgb background = shot.pixel(0, 0);
        int drawn = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) drawn += shot.pixel(x, y) != background ? 1 : 0;
        }
        // Any drawn pixel will do: the text is nothing but underscores, so if the bottom of the
        // line were clipped the count would be zero.
        EXPECT_GT(drawn, 0);
    }
}

// The state folder's warning shows for as long as the state is not written, whether the folder
// refuses writes or the disk stops answering, and is read whole at the window's least width.
TEST_F(WorkspaceBannersViewTest, TheStateFolderWarningShowsWhileNothingIsWrittenAndReadsWhole) {
    struct Case {
        const char* name;
        bool stalls;  // else the folder is replaced by a file
        ZanthLanguage language;
    };
    const Case cases[] = {
        {"the folder takes no writes", false, ZanthLanguage::en},
        {"the disk stalls", true, ZanthLanguage::en},
        {"the disk stalls, Turkish", true, ZanthLanguage::tr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Shared between the test, which stops and restarts it, and the write function handed to
        // the harness, so it lives as long as either still holds it.
        auto disk = std::make_shared<test::StoppedDisk>();
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        config.tools = tools(true, true);
        config.writeFile = [disk](const std::filesystem::path& path, const std::string& text) {
            disk->write(path, text);
        };
        config.customizeCoordinator = [](DownloadCoordinator::Options& options) {
            options.enqueueWritePatience = 20ms;
        };
        // The guard declared below is destroyed before the harness, because locals go in reverse
        // order, and so it also runs when an `ASSERT` leaves the test early. A `shared_ptr` calls
        // its deleter even for a null pointer, which is what makes this work.
        ViewModelHarness h(config);
        // Whatever happens below, the disk answers again before the store is closed.
        const std::shared_ptr<void> answersAtEnd(nullptr, [disk](void*) { disk->stop(false); });
        h.vm->setLanguage(c.language);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* banners = new WorkspaceBannersView(*h.vm, kAccent);
        column->addWidget(banners);
        column->addStretch(1);
        // The centre column's width in the least window.
        window.resize(560, 400);
        window.show();
        // Nothing has gone wrong yet, so the warning must be absent; otherwise finding it later
        // would prove nothing.
        EXPECT_EQ(banners->shownStrip(BannerKind::stateNotSaved), nullptr);

        if (c.stalls) {
            disk->stop(true);
        } else {
            // With a plain file at the folder's path, nothing can be created beneath it, so writes
            // fail with an error, unlike the other case, where they hang.
            std::filesystem::remove_all(h.stateFolder);
            test::writeFile(h.stateFolder, "a file where the state folder was");
        }
        h.vm->setQuickURLInput("https://example.com/dist/unsaved.iso");
        // Adding a download changes the state and so calls for a write, which is what brings the
        // failure to light.
        h.vm->enqueueQuickURL();
        ASSERT_TRUE(pumpUntil([&] { return banners->shownStrip(BannerKind::stateNotSaved) != nullptr; }))
            << "no warning while nothing is written";
        WorkspaceBannerStrip* strip = banners->shownStrip(BannerKind::stateNotSaved);
        // The strip can exist before it has been laid out. Its text height is zero until then, and
        // the size checks below would be meaningless.
        ASSERT_TRUE(pumpUntil([&] { return strip->detailView()->height() > 0; }));
        const auto* detail = qobject_cast<const QLabel*>(strip->detailView());
        ASSERT_NE(detail, nullptr);
        // A label that shortens its text holds the cut version in `text()`, so equality with the
        // banner's full detail shows that nothing was left out.
        EXPECT_EQ(detail->text().toStdString(), strip->banner().detail) << "cut";
        const QFontMetrics metrics(detail->font());
        // Two lines or more show that the detail wraps at this width and does not run on in one
        // line.
        EXPECT_GE(detail->height(), 2 * metrics.height()) << "one line at the least width";
        EXPECT_LE(detail->geometry().right(), strip->width());
        // `heightForWidth` is the height the wrapped text needs at its present width; anything
        // less would cut off the last lines.
        EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "its last lines clipped";

        if (c.stalls) {
            disk->stop(false);
        } else {
            // The file has to go first, because a directory cannot be created at a path that a
            // file occupies.
            std::filesystem::remove(h.stateFolder);
            std::filesystem::create_directories(h.stateFolder);
        }
        // The test makes no further change after the repair, so the pending state must get written
        // and the warning must go without any new action by the user.
        EXPECT_TRUE(pumpUntil([&] { return banners->shownStrip(BannerKind::stateNotSaved) == nullptr; }))
            << "still warned once written";
        // The language can outlast this round's harness, so it is set back to English for whatever
        // runs next.
        h.vm->setLanguage(ZanthLanguage::en);
    }
}

// A start that could not read its state file shows where the file went, read whole at the least
// width, in both languages, until its close button is pressed; a start that read it shows nothing.
TEST_F(WorkspaceBannersViewTest, AStartThatCouldNotReadTheStateSaysWhereTheFileWent) {
    // The first half is the control: a start with a readable state file must show no strip, in
    // either language.
    for (const bool unreadable : {false, true}) {
        for (const ZanthLanguage language : {ZanthLanguage::en, ZanthLanguage::tr}) {
            SCOPED_TRACE(std::string(unreadable ? "unreadable" : "read") + ", " + std::string(language.identifier()));
            ViewModelHarness::Config config;
            config.settings = test::idleSettings();
            config.tools = tools(true, true);
            // Given before the harness is built, because the file is read at the start. The text
            // does not parse as JSON, which makes the reading fail.
            if (unreadable) config.stateFileText = "not JSON at all";
            ViewModelHarness h(config);
            h.vm->setLanguage(language);
            QWidget window;
            auto* column = new QVBoxLayout(&window);
            auto* banners = new WorkspaceBannersView(*h.vm, kAccent);
            column->addWidget(banners);
            column->addStretch(1);
            window.resize(560, 260);
            window.show();
            if (!unreadable) {
                EXPECT_EQ(banners->shownStrip(BannerKind::stateNotRead), nullptr);
                continue;
            }
            // Not waited for, unlike the write warning: the failure happened during the start, so
            // the strip must be there as soon as the view is.
            WorkspaceBannerStrip* strip = banners->shownStrip(BannerKind::stateNotRead);
            ASSERT_NE(strip, nullptr);
            // Must hold before the next line, which dereferences the path.
            ASSERT_TRUE(h.coordinator->movedAsideStateFile());
            // The path is taken from the coordinator and not spelled out, so the banner has to
            // name the place where the file really went.
            EXPECT_NE(strip->banner().detail.find(h.coordinator->movedAsideStateFile()->string()), std::string::npos);
            ASSERT_TRUE(pumpUntil([&] { return strip->detailView()->height() > 0; }));
            const auto* detail = qobject_cast<const QLabel*>(strip->detailView());
            ASSERT_NE(detail, nullptr);
            EXPECT_EQ(detail->text().toStdString(), strip->banner().detail) << "cut";
            EXPECT_GE(detail->height(), detail->heightForWidth(detail->width())) << "its last lines clipped";
            test::saveViewPNG(window, "banner-state-not-read-" + std::string(language.identifier()));
            ASSERT_NE(strip->button(A::dismissStateNotRead), nullptr);
            strip->button(A::dismissStateNotRead)->click();
            // The button must clear the view model's condition and not just hide the strip, or a
            // later refresh would bring the banner back.
            EXPECT_FALSE(h.vm->unreadStateFileMovedTo());
            EXPECT_EQ(banners->shownStrip(BannerKind::stateNotRead), nullptr);
            h.vm->setLanguage(ZanthLanguage::en);
        }
    }
}

TEST_F(WorkspaceBannersViewTest, ButtonsEndTheirConditionThroughTheViewModel) {
    ViewModelHarness::Config config;
    config.settings = test::idleSettings();
    // Switched on so that the copied links below are noticed.
    config.settings->watchClipboardForURLs = true;
    config.tools = tools(true, true);
    ViewModelHarness h(config);
    FetchwellViewModel& vm = *h.vm;
    WorkspaceBannersView banners(vm, kAccent);
    banners.show();
    // Counts the strips shown among these four kinds. The two about the state folder and the state
    // file are left out, so the count says nothing about them.
    auto shownCount = [&] {
        int n = 0;
        for (BannerKind kind : {BannerKind::missingTools, BannerKind::clipboardLink, BannerKind::sourceRefresh,
                                BannerKind::pendingQueueAction}) {
            n += banners.shownStrip(kind) != nullptr ? 1 : 0;
        }
        return n;
    };
    EXPECT_EQ(shownCount(), 0) << "nothing to announce";

    // A failed `ASSERT` in here leaves only the lambda, not the test, so the caller's own checks
    // still run afterwards. They compare the state the button should have changed and fail as
    // well.
    auto press = [&](BannerKind kind, A action) {
        WorkspaceBannerStrip* strip = banners.shownStrip(kind);
        ASSERT_NE(strip, nullptr);
        ASSERT_NE(strip->button(action), nullptr);
        strip->button(action)->click();
    };

    h.clipboard->simulateCopy("https://example.com/file.zip");
    // The copy is picked up some time after it is made, so the strip is waited for; its removal
    // after a press is checked at once.
    ASSERT_TRUE(pumpUntil([&] { return banners.shownStrip(BannerKind::clipboardLink) != nullptr; }));
    press(BannerKind::clipboardLink, A::dismissClipboardLink);
    EXPECT_FALSE(vm.detectedClipboardURL());
    EXPECT_FALSE(vm.showingNewDownloadSheet());
    EXPECT_EQ(banners.shownStrip(BannerKind::clipboardLink), nullptr);

    // A different address from the one just dismissed, so the check does not depend on how a
    // repeated link is treated.
    h.clipboard->simulateCopy("https://example.com/other.zip");
    ASSERT_TRUE(pumpUntil([&] { return banners.shownStrip(BannerKind::clipboardLink) != nullptr; }));
    press(BannerKind::clipboardLink, A::downloadClipboardLink);
    EXPECT_FALSE(vm.detectedClipboardURL());
    EXPECT_TRUE(vm.showingNewDownloadSheet());
    // The condition is cleared by this press too, so the sheet must have received the address
    // before it was dropped.
    EXPECT_EQ(vm.sheetInitialURL(), "https://example.com/other.zip");

    const auto waiting = h.task(DownloadStatus::failed, "movie.mkv");
    vm.beginSourcePageRefresh(waiting, "https://example.com/page");
    press(BannerKind::sourceRefresh, A::pasteNewURL);
    // Pasting opens a sheet for the waiting task, so the id is compared to make sure it is the
    // right one. The wait itself ends only with the cancel button.
    ASSERT_TRUE(vm.refreshURLSheetTask());
    EXPECT_EQ(vm.refreshURLSheetTask()->id, waiting.id);
    EXPECT_NE(banners.shownStrip(BannerKind::sourceRefresh), nullptr) << "the wait goes on";
    press(BannerKind::sourceRefresh, A::cancelSourceRefresh);
    EXPECT_FALSE(vm.awaitingSourceRefreshTask());
    EXPECT_EQ(banners.shownStrip(BannerKind::sourceRefresh), nullptr);

    // yt-dlp disappears from the harness's tools, and the refresh makes the view model look again;
    // the strip is pressed right after, without pumping.
    h.tools = tools(false, true);
    vm.refreshBinaryAvailability(false);
    press(BannerKind::missingTools, A::installNow);
    EXPECT_TRUE(vm.showingDependencySetupSheet());
    // Pressing the button opens the setup sheet but installs nothing yet, so the tools strip
    // stays. It is the only one left, since the link and the wait were ended above.
    EXPECT_EQ(shownCount(), 1);
}

}  // namespace
}  // namespace fetchwell
