// The card's action buttons and the row context menu: tables of what each task offers, then the
// menu and the buttons acting on a real view model.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTest>

#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "app/views/downloads/ActionSymbols.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/DownloadTaskListModel.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "app/views/downloads/RowContextMenu.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using zanth::ZanthLanguage;
using ActionKind = CardActionKind;

// The record exists only in memory and has no finalFilePath. A completed task from here therefore
// stands for one whose file is no longer named, until a test sets the path.
DownloadTaskRecord rowTask(DownloadStatus status, std::string name = "file.zip") {
    DownloadTaskRecord t;
    t.urlString = "https://example.com/" + name;
    t.fileName = name;
    t.baseDestinationDirectory = "/tmp";
    t.status = status;
    return t;
}

// Keeps only the kinds, in button order, so a whole row can be compared with one expected list.
std::vector<ActionKind> kinds(const std::vector<CardActionButton>& buttons) {
    std::vector<ActionKind> out;
    for (const auto& b : buttons) out.push_back(b.kind);
    return out;
}

// The live flag changes the buttons only while downloading: a queued live task still gets Pause,
// and a paused one Resume. The order is checked as well as the set, since other tests pick buttons
// by index.
TEST(CardActionButtons, ByStatusAndLiveRecording) {
    struct Case {
        DownloadStatus status;
        bool live;
        std::vector<ActionKind> expected;
        bool fileReplaced = false;  // a later download of its name replaced its file
    };
    const std::vector<Case> cases{
        {DownloadStatus::queued, false, {ActionKind::pause, ActionKind::remove}},
        {DownloadStatus::probing, false, {ActionKind::pause, ActionKind::remove}},
        {DownloadStatus::downloading, false, {ActionKind::pause, ActionKind::remove}},
        {DownloadStatus::downloading, true, {ActionKind::stopAndSave, ActionKind::remove}},
        {DownloadStatus::queued, true, {ActionKind::pause, ActionKind::remove}},
        {DownloadStatus::paused, true, {ActionKind::resume, ActionKind::remove}},
        {DownloadStatus::failed, false, {ActionKind::resume, ActionKind::remove}},
        {DownloadStatus::cancelled, false, {ActionKind::resume, ActionKind::remove}},
        {DownloadStatus::completed, false, {ActionKind::quickLook, ActionKind::reveal, ActionKind::remove}},
        // A later download of its name took its file: as its menu, it keeps Quick Look and Reveal.
        {DownloadStatus::completed, false, {ActionKind::quickLook, ActionKind::reveal, ActionKind::remove}, true},
    };
    for (const auto& c : cases) {
        auto t = rowTask(c.status);
        t.isLiveRecording = c.live;
        // Completed rows get a path unless the case says that the file was replaced. Both kinds
        // expect the same three buttons, so the path must not decide what the card offers.
        if (c.status == DownloadStatus::completed && !c.fileReplaced) t.finalFilePath = "/tmp/file.zip";
        EXPECT_EQ(kinds(cardActionButtons(t, ZanthLanguage::en)), c.expected) << static_cast<int>(c.status) << c.live;
    }
    // A failed task's resume is a retry arrow; a paused one's a play symbol.
    EXPECT_EQ(cardActionButtons(rowTask(DownloadStatus::failed), ZanthLanguage::en).front().symbol, "arrow.clockwise");
    EXPECT_EQ(cardActionButtons(rowTask(DownloadStatus::paused), ZanthLanguage::en).front().symbol, "play.fill");
    auto completed = rowTask(DownloadStatus::completed);
    completed.finalFilePath = "/tmp/file.zip";
    // Index 1 is Reveal, by the order Quick Look, Reveal, Remove that the table above has checked.
    const auto reveal = cardActionButtons(completed, ZanthLanguage::tr)[1];
    EXPECT_EQ(reveal.tooltip, "Dosya Yöneticisinde Göster");
}

TEST(CardActionButtons, RectsStayInsideTheirArea) {
    auto live = rowTask(DownloadStatus::downloading);
    live.isLiveRecording = true;
    const auto buttons = cardActionButtons(live, ZanthLanguage::tr);
    double width = 0;
    for (const auto& b : buttons) width += cardActionButtonWidth(b);
    // The area is the two button widths plus 6. With buttons at full width, the checks below pass
    // only if the space between them is no more than about 6; a wider gap would push the first one
    // past the left edge at 100.
    width += 6;
    const auto rects = cardActionButtonRects(buttons, QRectF(100, 10, width, 34));
    ASSERT_EQ(rects.size(), 2u);
    // The row is packed against the right edge, so the last button ends where the area ends. The
    // small tolerance allows for floating-point sums.
    EXPECT_NEAR(rects[1].right(), 100 + width, 0.01);
    EXPECT_GE(rects[0].left(), 99.99);
    EXPECT_LE(rects[0].right(), rects[1].left());
    // Too narrow: the leading button gives way, Remove stays.
    const auto narrow = cardActionButtonRects(buttons, QRectF(0, 0, 40, 34));
    // A button that does not fit keeps its place in the list with an empty rectangle. Indexes into
    // the rectangles therefore still match indexes into the buttons.
    EXPECT_TRUE(narrow[0].isEmpty());
    EXPECT_FALSE(narrow[1].isEmpty());
}

// Flattens one level of a menu into its titles, with a dash for a divider, so that the tables
// check the grouping along with the entries. Submenus are read by passing their children.
std::vector<std::string> titles(const std::vector<RowMenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.isDivider() ? "—" : e.title);
    return out;
}

TEST(RowContextMenu, EntriesByStatus) {
    // The two settings differ by one added queue. "Move to Queue" is expected only with the
    // second, since a single queue leaves nowhere to move to.
    FetchwellSettings one;
    FetchwellSettings two;
    DownloadQueueProfile night;
    night.name = "Night";
    two.queues.push_back(night);

    struct Case {
        std::string name;
        DownloadTaskRecord task;
        const FetchwellSettings* settings;
        std::vector<std::string> expected;
    };
    auto live = rowTask(DownloadStatus::downloading, "stream.ts");
    live.isLiveRecording = true;
    live.sourceKind = DownloadSourceKind::hlsStream;
    auto pausedMedia = rowTask(DownloadStatus::paused, "a.mp4");
    pausedMedia.sourceKind = DownloadSourceKind::mediaAdapter;
    auto completedNoPath = rowTask(DownloadStatus::completed, "a.zip");
    // The copy differs from its source only in the path set on the next line, so "Move File to
    // Trash" in the last case can come from nothing else.
    auto completedWithPath = completedNoPath;
    completedWithPath.finalFilePath = "/tmp/a.zip";
    auto failedHLS = rowTask(DownloadStatus::failed, "a.ts");
    failedHLS.sourceKind = DownloadSourceKind::hlsStream;
    auto failedMedia = rowTask(DownloadStatus::failed, "a.mp4");
    failedMedia.sourceKind = DownloadSourceKind::mediaAdapter;

    const std::vector<Case> cases{
        {"queued",
         rowTask(DownloadStatus::queued),
         &two,
         {"Move to Queue", "Task Speed Limit", "Move to Top of Queue", "Pause", "Copy URL", "—", "Remove from List"}},
        {"queued, one queue",
         rowTask(DownloadStatus::queued),
         &one,
         {"Task Speed Limit", "Move to Top of Queue", "Pause", "Copy URL", "—", "Remove from List"}},
        {"live",
         live,
         &one,
         {"Stop & Save Recording", "Task Speed Limit", "Pause", "Copy URL", "—", "Remove from List"}},
        // Both link entries, stored page or not: without one the view model asks for the link.
        {"paused direct",
         rowTask(DownloadStatus::paused),
         &one,
         {"Task Speed Limit", "Resume", "Go to Source Page & Capture Link", "Paste Fresh URL…", "Copy URL", "—",
          "Remove from List"}},
        {"paused media", pausedMedia, &one, {"Task Speed Limit", "Resume", "Copy URL", "—", "Remove from List"}},
        {"failed HLS",
         failedHLS,
         &two,
         {"Move to Queue", "Retry Download", "Go to Source Page & Capture Link", "Paste Fresh URL…", "Download Again",
          "Copy URL", "—", "Remove from List"}},
        {"failed media",
         failedMedia,
         &one,
         {"Retry Download", "Go to Source Page & Capture Link", "Paste Fresh URL…", "Download Again", "Copy URL", "—",
          "Remove from List"}},
        {"cancelled direct",
         rowTask(DownloadStatus::cancelled),
         &one,
         {"Resume", "Go to Source Page & Capture Link", "Paste Fresh URL…", "Copy URL", "—", "Remove from List"}},
        // Its file taken by a later download of its name: it still offers opening, previewing and
        // showing (its folder), but no file to trash.
        {"completed, no path",
         completedNoPath,
         &two,
         {"Open File", "Quick Look (Space)", "Reveal in File Manager", "—", "Download Again", "Copy URL", "—",
          "Remove from List"}},
        {"completed",
         completedWithPath,
         &two,
         {"Open File", "Quick Look (Space)", "Reveal in File Manager", "—", "Download Again", "Copy URL", "—",
          "Remove from List", "Move File to Trash"}},
    };
    // No players and no sibling applications are passed, which keeps "Play With" and the suite
    // submenu out of these lists. The next test covers both.
    for (const auto& c : cases) {
        EXPECT_EQ(titles(rowContextMenuEntries(c.task, *c.settings, {}, {}, ZanthLanguage::en)), c.expected) << c.name;
    }
}

TEST(RowContextMenu, PlayersSuiteQueuesAndCaps) {
    // The capital extension is deliberate input: "a.MP4" must be recognised as video without
    // regard to case, or "Play Video" would not head the menu.
    auto video = rowTask(DownloadStatus::completed, "a.MP4");
    video.finalFilePath = "/tmp/a.MP4";
    const std::vector<MediaPlayerCandidate> players{{"vlc", "VLC", "/x/vlc.desktop"}, {"mpv", "mpv", "/x/mpv.desktop"}};
    const std::vector<ZanthSuiteTargetApp> targets{ZanthSuiteTargetApp::allCases().front()};
    auto entries = rowContextMenuEntries(video, {}, players, targets, ZanthLanguage::en);
    // The checks below index up to entry 3, so a shorter menu has to stop the test here.
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[0].title, "Play Video");
    EXPECT_EQ(entries[1].title, "Play With");
    // The submenu keeps the order in which the players were passed in.
    EXPECT_EQ(titles(entries[1].children), (std::vector<std::string>{"VLC", "mpv"}));
    EXPECT_EQ(entries[3].title, "Open in Morrowvane Suite");
    EXPECT_EQ(entries[3].children.at(0).target, targets[0]);
    // No players: no "Play With".
    EXPECT_EQ(rowContextMenuEntries(video, {}, {}, {}, ZanthLanguage::en)[1].title, "Quick Look (Space)");
    // No file named: no sibling application to send it to.
    auto unnamed = video;
    // Without a path, the menu loses the suite submenu and the trash entry, but keeps both play
    // entries even though there is no file name on the path to go by.
    unnamed.finalFilePath.reset();
    EXPECT_EQ(titles(rowContextMenuEntries(unnamed, {}, players, targets, ZanthLanguage::en)),
              (std::vector<std::string>{"Play Video", "Play With", "Quick Look (Space)", "Reveal in File Manager", "—",
                                        "Download Again", "Copy URL", "—", "Remove from List"}));

    FetchwellSettings two;
    DownloadQueueProfile night;
    night.name = "Night";
    two.queues.push_back(night);
    auto paused = rowTask(DownloadStatus::paused);
    // The task is placed in the added queue, so the check mark must follow the task's queueID and
    // not simply fall on the first row. Row 0 is the queue that default settings already hold, and
    // its symbol stays empty.
    paused.queueID = night.id;
    const auto menu = rowContextMenuEntries(paused, two, {}, {}, ZanthLanguage::tr);
    ASSERT_EQ(menu[0].children.size(), 2u);
    EXPECT_EQ(menu[0].children[0].symbol, "");
    EXPECT_EQ(menu[0].children[1].symbol, "checkmark");
    EXPECT_EQ(menu[0].children[1].queueID, night.id);

    // Entry 1 is the speed limit submenu, which follows "Move to Queue" while a paused task has
    // two queues to choose from.
    const auto& caps = menu[1].children;
    EXPECT_EQ(titles(caps),
              (std::vector<std::string>{"Sınırsız", "—", "1 MB/s", "2 MB/s", "5 MB/s", "10 MB/s", "25 MB/s"}));
    // An entry without a value means no limit, which is different from a limit of zero.
    EXPECT_FALSE(caps[0].megabytesPerSecond);
    // The divider takes index 1, so the rows run: 0 unlimited, 1 divider, 2 for 1 MB/s, 3 for 2
    // MB/s and 4 for 5 MB/s.
    EXPECT_EQ(caps[4].megabytesPerSecond, 5.0);
}

// Every entry that names a symbol shows it: none of the menus of a finished video or document
// (with every sibling application installed), a failed link or a paused task with two queues has
// an entry whose symbol draws nothing.
TEST(RowContextMenu, EverySymbolNamedIsDrawn) {
    // This is a plain TEST without the views fixture, and Qt needs a GUI application object before
    // a QPixmap can be made.
    test::viewsApplication();
    auto video = rowTask(DownloadStatus::completed, "a.MP4");
    video.finalFilePath = "/tmp/a.MP4";
    const std::vector<MediaPlayerCandidate> players{{"vlc", "VLC", "/x/vlc.desktop"}};
    FetchwellSettings two;
    DownloadQueueProfile night;
    night.name = "Night";
    two.queues.push_back(night);
    const auto& siblings = ZanthSuiteTargetApp::allCases();
    std::vector<RowMenuEntry> entries = rowContextMenuEntries(
        video, two, players, std::vector<ZanthSuiteTargetApp>(siblings.begin(), siblings.end()), ZanthLanguage::en);
    // The submenus' rows too.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The children are copied first because the insert can reallocate the vector and leave a
        // reference into it dangling. The loop goes by index and reads size() afresh for the same
        // reason, and so it also visits the rows it has just appended, however deep the submenus
        // go.
        const auto children = entries[i].children;
        entries.insert(entries.end(), children.begin(), children.end());
    }
    auto document = rowTask(DownloadStatus::completed, "report.pdf");
    document.finalFilePath = "/tmp/report.pdf";
    const auto documentMenu = rowContextMenuEntries(document, two, {}, {}, ZanthLanguage::en);
    entries.insert(entries.end(), documentMenu.begin(), documentMenu.end());
    for (DownloadStatus status : {DownloadStatus::failed, DownloadStatus::paused, DownloadStatus::downloading}) {
        const auto more = rowContextMenuEntries(rowTask(status), two, {}, {}, ZanthLanguage::en);
        entries.insert(entries.end(), more.begin(), more.end());
    }
    std::set<std::string> seen;
    for (const RowMenuEntry& entry : entries) {
        // Entries without a symbol are allowed and skipped. insert() reports whether the name is
        // new, so a symbol shared by several menus is drawn and checked once.
        if (entry.symbol.empty() || !seen.insert(std::string(entry.symbol)).second) continue;
        SCOPED_TRACE(std::string(entry.symbol));
        const QImage image = actionSymbolPixmap(entry.symbol, 16, Qt::white, 1).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            // A pixel counts when its alpha is above 100, which leaves out faint antialiased
            // edges. A null pixmap has no pixels to visit, ends with a count of 0 and fails the
            // check below.
            for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 100;
        }
        EXPECT_GT(inked, 8);
    }
    // These make sure that the loop really met the symbols in question. If an entry vanished from
    // the menus or lost its symbol, the loop would skip it and still pass.
    EXPECT_TRUE(seen.contains("arrow.up.forward.app"));
    EXPECT_TRUE(seen.contains("square.stack.3d.up"));
    EXPECT_TRUE(seen.contains("play.rectangle.on.rectangle"));
    for (const ZanthSuiteTargetApp sibling : siblings) EXPECT_TRUE(seen.contains(std::string(sibling.symbolName())));
    // The suite submenu as drawn, for a look at the nine symbols side by side.
    QMenu suite;
    for (const ZanthSuiteTargetApp sibling : siblings) {
        suite.addAction(actionSymbolIcon(sibling.symbolName(), 14, QColor(40, 40, 40)),
                        QString::fromStdString(sibling.actionLabel(ZanthLanguage::tr)));
    }
    suite.adjustSize();
    test::saveViewPNG(suite, "row-menu-suite-symbols");
}

// --- Acting on the view model --------------------------------------------------------------------

using test::ViewModelHarness;

// Each test builds its own view model through make(), then acts by way of the menu, the list or
// the card, and reads the result from the harness's clipboard, workspace and toast. The harness is
// released in TearDown, before the fixture object itself is destroyed.
class RowActionsTest : public test::ViewsTest {
protected:
    void TearDown() override { h.reset(); }
    // May be called again within one test, as the source page cases do. The new harness is built
    // before the old one is destroyed, so for a moment both exist. The language is set explicitly
    // because it belongs to the process, and an earlier test may have left another.
    void make(std::vector<DownloadTaskRecord> tasks) {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        config.tasks = std::move(tasks);
        h = std::make_unique<ViewModelHarness>(std::move(config));
        h->vm->setLanguage(ZanthLanguage::en);
    }
    std::unique_ptr<ViewModelHarness> h;
};

TEST_F(RowActionsTest, MenuEntriesCallTheViewModel) {
    auto a = ViewModelHarness::task(DownloadStatus::paused, "a.zip", test::makeTempDir("dl"));
    // A playlist's entry: the media tool's own fragment is not part of the link copied.
    const std::string given = "https://user:pw@example.com/a.zip";
    a.urlString = given + "#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22a%22%7D";
    make({a});
    QMenu menu;
    fillRowContextMenu(menu, *h->vm, a);
    QAction* copy = nullptr;
    QAction* paste = nullptr;
    QAction* remove = nullptr;
    // Actions are found by their English text, which make() has selected. One that is missing
    // leaves its pointer null, and the ASSERT below stops the test before it is used.
    for (QAction* action : menu.actions()) {
        if (action->text() == "Copy URL") copy = action;
        if (action->text() == "Paste Fresh URL…") paste = action;
        if (action->text() == "Remove from List") remove = action;
    }
    ASSERT_TRUE(copy && paste && remove);
    copy->trigger();
    EXPECT_EQ(h->clipboard->plainText(), given);
    paste->trigger();
    ASSERT_TRUE(h->vm->refreshURLSheetTask());
    EXPECT_EQ(h->vm->refreshURLSheetTask()->id, a.id);
    // Remove comes last because the entries before it need the task in the list. The list empties
    // only after events have run, hence the wait.
    remove->trigger();
    EXPECT_TRUE(test::pumpUntil([&] { return h->vm->tasks().size() == 0; }));
}

// "Go to Source Page & Capture Link" opens the page the link came from, else the link's host;
// with no page at all it asks for the fresh link in the sheet.
// A finished download whose file it no longer names: Open File and Reveal show its folder, Quick
// Look says the file is not there, in either language, from its menu and from its card's buttons.
TEST_F(RowActionsTest, AFinishedDownloadWithoutItsFileOpensItsFolder) {
    const auto folder = test::makeTempDir("dl");
    auto done = ViewModelHarness::task(DownloadStatus::completed, "a.zip", folder);
    // Only the record of the file is cleared. The destination folder is still known, and that is
    // what the menu falls back to.
    done.finalFilePath.reset();
    make({done});
    const std::vector<std::tuple<ZanthLanguage, std::string, std::string, std::string, std::string>> cases{
        {ZanthLanguage::en, "Open File", "Reveal in File Manager", "Quick Look (Space)",
         "File is not yet available for Quick Look."},
        {ZanthLanguage::tr, "Dosyayı Aç", "Dosya Yöneticisinde Göster", "Hızlı Önizleme (Space)",
         "Dosya henüz Hızlı Önizleme için hazır değil."},
    };
    for (const auto& [language, open, reveal, look, toast] : cases) {
        SCOPED_TRACE(open);
        h->vm->setLanguage(language);
        // The harness lives through both languages, so the record of opened folders is emptied
        // before the exact comparison below.
        h->workspace->openedFolders.clear();
        QMenu menu;
        fillRowContextMenu(menu, *h->vm, done);
        std::map<std::string, QAction*> actions;
        for (QAction* action : menu.actions()) actions[action->text().toStdString()] = action;
        ASSERT_TRUE(actions.contains(open) && actions.contains(reveal) && actions.contains(look));
        actions[open]->trigger();
        actions[reveal]->trigger();
        // Open File and Reveal add the folder once each, which gives two equal entries. The list
        // of revealed files stays empty, as there is no file to point out.
        EXPECT_EQ(h->workspace->openedFolders, (std::vector<std::filesystem::path>{folder, folder}));
        EXPECT_TRUE(h->workspace->revealed.empty());
        actions[look]->trigger();
        EXPECT_EQ(h->toast(), toast);
        EXPECT_TRUE(h->vm->toastIsError());

        // The card's buttons: Quick Look, Reveal and Remove, clicked where they are drawn.
        h->workspace->openedFolders.clear();
        // The menu has just raised the same message. Without blanking it, the wait for the toast
        // at the end of the round would be met at once, even if the card's button did nothing.
        h->vm->showToast("", false);
        DownloadTaskListView list(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        list.resize(720, 300);
        list.show();
        // Row rectangles are read next, and they mean something only once the shown list has been
        // laid out.
        test::settleLayout();
        const QModelIndex index = list.taskModel().index(list.taskModel().rowOf(done.id));
        QStyleOptionViewItem option;
        // The option carries the row's rectangle and layout direction, so that the card places its
        // buttons here where it places them when the list draws it.
        option.rect = list.visualRect(index);
        option.direction = list.layoutDirection();
        const auto buttons = cardActionButtons(done, language);
        // The clicks below use index 1 for Reveal and 0 for Quick Look, so a different order must
        // stop the test here.
        ASSERT_EQ(kinds(buttons),
                  (std::vector<ActionKind>{ActionKind::quickLook, ActionKind::reveal, ActionKind::remove}));
        const auto rects = cardActionButtonRects(buttons, QRectF(list.card().actionButtonsRect(option, index)));
        // The click goes to the viewport, which receives an item view's mouse events and whose
        // coordinates visualRect() uses.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rects[1].center().toPoint());
        ASSERT_TRUE(test::pumpUntil([&] { return !h->workspace->openedFolders.empty(); }));
        EXPECT_EQ(h->workspace->openedFolders, (std::vector<std::filesystem::path>{folder}));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, rects[0].center().toPoint());
        // toast is named in the capture because it is a structured binding, which a plain [&]
        // could not capture before C++20.
        ASSERT_TRUE(test::pumpUntil([&, &toast = toast] { return h->toast() == toast; }));
        EXPECT_TRUE(h->workspace->revealed.empty());
    }
    h->vm->setLanguage(ZanthLanguage::en);  // the language is the process's
}

TEST_F(RowActionsTest, SourcePageEntryOpensThePageOrTheSheet) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> page;
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"stored page", "https://cdn.example.com/a.zip", "https://example.com/downloads",
         "https://example.com/downloads"},
        {"no stored page", "https://cdn.example.com/a.zip", std::nullopt, "https://cdn.example.com"},
        {"no page at all", "not a link", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = ViewModelHarness::task(DownloadStatus::failed, "a.zip", test::makeTempDir("dl"));
        a.urlString = c.url;
        a.sourcePageURLString = c.page;
        make({a});
        QMenu menu;
        fillRowContextMenu(menu, *h->vm, a);
        QAction* page = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->text() == "Go to Source Page && Capture Link") page = action;  // "&&" draws one "&"
        }
        ASSERT_TRUE(page);
        page->trigger();
        if (c.opened) {
            EXPECT_EQ(h->workspace->openedURLs, std::vector<std::string>{*c.opened});
            // The two outcomes exclude each other here: once a page is opened the task waits for
            // its new link and no sheet appears, while with no page the sheet opens for this very
            // task.
            ASSERT_TRUE(h->vm->awaitingSourceRefreshTask());
            EXPECT_FALSE(h->vm->refreshURLSheetTask());
        } else {
            EXPECT_TRUE(h->workspace->openedURLs.empty());
            ASSERT_TRUE(h->vm->refreshURLSheetTask());
            EXPECT_EQ(h->vm->refreshURLSheetTask()->id, a.id);
        }
    }
}

// A menu opened on a task follows its status while it is open: no Pause once it has stopped.
TEST_F(RowActionsTest, AnOpenMenuFollowsTheTasksStatus) {
    auto a = ViewModelHarness::task(DownloadStatus::queued, "a.zip", test::makeTempDir("dl"));
    make({a});
    QWidget parent;
    showRowContextMenu(*h->vm, a.id, QPoint(10, 10), &parent);
    // The call above returns while the menu is still open. The menu is reached as a child of the
    // parent widget, which must therefore outlive it.
    auto* menu = parent.findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // The actions are read afresh at every call, since an update may replace them. The pointer is
    // kept throughout, so the update has to happen inside the same QMenu.
    auto titles = [menu] {
        QStringList out;
        for (QAction* action : menu->actions()) out << action->text();
        return out;
    };
    // Pause must be there first, or the wait for it to disappear would succeed at once and prove
    // nothing.
    ASSERT_TRUE(titles().contains("Pause")) << titles().join(", ").toStdString();
    h->vm->pause(a.id);
    ASSERT_TRUE(test::pumpUntil([&] { return !titles().contains("Pause"); })) << titles().join(", ").toStdString();
    EXPECT_TRUE(titles().contains("Resume")) << titles().join(", ").toStdString();
    menu->close();
}

TEST_F(RowActionsTest, CardButtonClickResumesAndPaintsInBothLanguages) {
    auto a = ViewModelHarness::task(DownloadStatus::paused, "a.zip", test::makeTempDir("dl"));
    make({a});
    DownloadRowCard card(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
    // The record is edited inside a lambda that runs on the spot, because the shared pointer holds
    // it as const afterwards. The edits go to a copy, so the original stays paused for the resume
    // check at the end.
    auto live = std::make_shared<const DownloadTaskRecord>([&] {
        auto t = a;
        t.status = DownloadStatus::downloading;
        t.isLiveRecording = true;
        return t;
    }());
    for (auto language : {ZanthLanguage::en, ZanthLanguage::tr}) {
        CardInputs inputs;
        inputs.language = language;
        inputs.accent = zanth::accentColor(zanth::ZanthProductPalette::deepCyan);
        const CardContent content = makeCardContent(live, inputs);
        EXPECT_GT(card.actionButtonsWidth(content), 60);
        // The card paints straight into an image with no list view involved, so the drawing
        // depends on the content and the rectangle passed in.
        QImage image(720, downloadRowCardHeight(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        {
            // The inner scope ends the painter before the image is saved; a painter must not be
            // active on an image that is being read.
            QPainter painter(&image);
            card.paintCard(painter, image.rect(), content, false);
        }
        const std::string name = std::string("card-actions-live-") + (language == ZanthLanguage::en ? "en" : "tr");
        const auto folder = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
        std::filesystem::create_directories(folder);
        // Only the writing of the picture is checked, not its look. There is one file per
        // language, ending in "en" or "tr", so the second does not overwrite the first.
        EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string())));
    }
    // The button acts on the view model: Resume on the paused record.
    const auto buttons = cardActionButtons(a, ZanthLanguage::en);
    ASSERT_EQ(buttons.front().kind, CardActionKind::resume);
    // The action is run directly with the first button's kind, without a mouse event. Resuming
    // puts the paused task back to queued, and the wait allows for a change that arrives through
    // the event loop.
    runCardAction(*h->vm, buttons.front().kind, a);
    EXPECT_TRUE(test::pumpUntil([&] { return h->vm->tasks()[0].status == DownloadStatus::queued; }));
}

}  // namespace
}  // namespace fetchwell
