/*
 * Checks how drag-and-drop data becomes download input, first in the collector alone and then
 * through a live workspace window. The table test fills a QMimeData per row and compares the texts
 * and file URLs that come out. The window tests build a view on a harness view model, send it a
 * drag-enter and then a drop, and read the outcome from toasts, the bulk import text or the task
 * list. That outcome arrives later than the drop call returns, so they wait on the harness before
 * checking it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "app/views/workspace/CentreColumnView.h"
#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "app/views/workspace/WorkspaceDrops.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/views/ViewsTestSupport.h"

namespace fetchwell {
namespace {

using namespace std::chrono_literals;
using test::drainMainQueue;
using test::pumpUntil;
using test::ViewModelHarness;
namespace fs = std::filesystem;

// Encodes text as raw UTF-16 bytes in a chosen byte order: 'h' (U+0068) becomes 00 68 big-endian
// and 68 00 little-endian. The optional mark is written in the same order as the text. Iteration
// is by 16-bit unit, so a surrogate pair keeps its two units in sequence.
QByteArray utf16(const QString& text, bool bigEndian, bool bom) {
    QByteArray out;
    if (bom) out.append(bigEndian ? "\xFE\xFF" : "\xFF\xFE", 2);
    for (QChar c : text) {
        const char hi = static_cast<char>(c.unicode() >> 8);
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        out.append(bigEndian ? hi : lo);
        out.append(bigEndian ? lo : hi);
    }
    return out;
}

class DropsTest : public test::ViewsTest {};

TEST_F(DropsTest, CollectorTable) {
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        DroppedPayload expected;
        bool accepted = true;
    };
    // Byte arrays with embedded NULs are given an explicit length, since the constructor would
    // otherwise stop at the first NUL.
    const std::vector<Case> cases{
        {"links keep their order, files go apart",
         [](QMimeData& m) {
             m.setUrls({QUrl("https://b.example/2.zip"), QUrl::fromLocalFile("/data/list.txt"),
                        QUrl("https://a.example/1.zip"), QUrl::fromLocalFile("/data/x y.webloc")});
         },
         {{"https://b.example/2.zip", "https://a.example/1.zip"}, {"/data/list.txt", "/data/x y.webloc"}}},
        {"links win over the text form of the same drag",
         [](QMimeData& m) {
             m.setUrls({QUrl::fromLocalFile("/data/list.txt")});
             m.setText("/data/list.txt");
         },
         {{}, {"/data/list.txt"}}},
        {"UTF-8 text as it is",
         [](QMimeData& m) { m.setText("see https://a.example/ä.iso\nand more"); },
         {{"see https://a.example/ä.iso\nand more"}, {}}},
        {"text that is not UTF-8 is dropped",
         [](QMimeData& m) { m.setData("text/plain", QByteArray("\xff\xfe\x00x", 4)); },
         {}},
        {"UTF-16 moz-url with a byte-order mark",
         [](QMimeData& m) { m.setData("text/x-moz-url", utf16("https://a.example/v.mp4\nA title", false, true)); },
         {{"https://a.example/v.mp4"}, {}}},
        {"UTF-16 big-endian moz-url without one",
         [](QMimeData& m) { m.setData("text/x-moz-url", utf16("https://a.example/w.mp4\r\nT", true, false)); },
         {{"https://a.example/w.mp4"}, {}}},
        {"odd-length moz-url garbage", [](QMimeData& m) { m.setData("text/x-moz-url", QByteArray("h\0t\0t", 5)); }, {}},
        {"an image alone", [](QMimeData& m) { m.setData("image/png", QByteArray("\x89PNG", 4)); }, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData mime;
        c.fill(mime);
        // Acceptance and content are checked separately: the non-UTF-8 text and the odd-length
        // moz-url rows expect an accepted type and still an empty payload. Only the image row
        // expects refusal.
        EXPECT_EQ(DropPayloadCollector::carriesAcceptedType(mime), c.accepted);
        const DroppedPayload payload = DropPayloadCollector::collect(mime);
        EXPECT_EQ(payload.texts, c.expected.texts);
        EXPECT_EQ(payload.fileURLs, c.expected.fileURLs);
    }
}

class WindowDropTest : public test::ViewsTest {
protected:
    void SetUp() override {
        ViewModelHarness::Config config;
        config.settings = test::idleSettings();
        h = std::make_unique<ViewModelHarness>(config);
        // The tests compare toast texts word for word in English, so the language is fixed here.
        h->vm->setLanguage(zanth::ZanthLanguage::en);
        view =
            std::make_unique<MainFetchWorkspaceView>(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        view->resize(1100, 720);
        view->show();
    }
    void TearDown() override {
        // The view is built on the harness's view model, so it has to go before the harness does.
        view.reset();
        h.reset();
    }

    // A drop as the window system delivers it, onto `target` (the window or one of its children).
    bool drop(QWidget* target, QMimeData& mime) {
        // The centre of the target in its own coordinates, such as (550, 360) for the 1100x720
        // window.
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // A refused enter ends the drag, so no drop is sent and the caller sees false.
        if (!enter.isAccepted()) return false;
        // Being accepted and being highlighted differ: an image is let in, so that the user can be
        // told why it is useless, but must not light up the drop target.
        EXPECT_EQ(view->dropState().isDropTargeted(), DropPayloadCollector::carriesAcceptedType(mime));
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        EXPECT_FALSE(view->dropState().isDropTargeted());
        return dropped.isAccepted();
    }

    std::unique_ptr<ViewModelHarness> h;
    std::unique_ptr<MainFetchWorkspaceView> view;
};

// The file sits between the two links in the drop, yet its link comes last in the result: one,
// three, then two. The toast counts all three together.
TEST_F(WindowDropTest, AFileAndLinksReachTheViewModelOnceInOrder) {
    const fs::path list = h->dir / "links.txt";
    test::writeFile(list, "https://example.com/two.zip\n");
    int calls = 0;
    QObject::connect(h->vm.get(), &FetchwellViewModel::bulkImportInitialTextChanged, view.get(), [&] { ++calls; });

    QMimeData mime;
    mime.setUrls({QUrl("https://example.com/one.zip"), QUrl::fromLocalFile(QString::fromStdString(list.string())),
                  QUrl("https://example.com/three.zip")});
    mime.setText("ignored text form");
    // Onto the search field: a text field inside the window does not take the drop for itself.
    QLineEdit* field = view->centreColumn()->searchField();
    ASSERT_TRUE(drop(field, mime));
    EXPECT_TRUE(field->text().isEmpty());

    ASSERT_TRUE(h->waitForToast("Detected 3 dropped link(s) — ready for Bulk Import!"));
    // Pending work is run to its end before counting, so a second change of the text that came
    // late would still show up in the count.
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(h->vm->bulkImportInitialText(),
              "https://example.com/one.zip\nhttps://example.com/three.zip\nhttps://example.com/two.zip\n");
}

// A drop with no data is refused silently, while an image is taken and answered with a toast.
TEST_F(WindowDropTest, EmptyAndUselessDrops) {
    QMimeData empty;
    EXPECT_FALSE(view->handleWindowDrop(empty));
    ASSERT_TRUE(h->settle());
    ASSERT_TRUE(drainMainQueue());
    EXPECT_FALSE(h->vm->toastMessage());

    QMimeData image;
    image.setData("image/png", QByteArray("\x89PNG", 4));
    ASSERT_TRUE(drop(view.get(), image));
    EXPECT_TRUE(h->waitForToast("No valid HTTP/HTTPS download links found in dropped item."));
}

// Files the window hands on unread: binary, broken web locations, ten thousand of them.
TEST_F(WindowDropTest, BadFilesAndManyFiles) {
    const fs::path binary = h->dir / "noise.txt";
    std::string bytes(300'000, '\0');
    // Yields 0, 138, 25 and so on, running through all values from 0 to 250 before repeating, so
    // the file has NULs and bytes above 127 throughout.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) % 251);
    test::writeFile(binary, bytes);
    test::writeFile(h->dir / "broken.webloc", "<?xml version=\"1.0\"?><plist><dict><key>URL</key>");
    QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(binary.string())),
                     QUrl::fromLocalFile(QString::fromStdString((h->dir / "broken.webloc").string()))};
    // These files are never created, so each path leads to a failed read rather than to content.
    for (int i = 0; i < 10'000; ++i) {
        urls.push_back(
            QUrl::fromLocalFile(QString::fromStdString((h->dir / ("missing-" + std::to_string(i) + ".txt")).string())));
    }
    // A pipe first: opening it for reading waits for a writer, so a window that read the files
    // itself would stop in the drop. A watch gives it a writer after a long while, so such a
    // window fails the test rather than hanging it, and later lets the intake's own read end.
    const fs::path pipe = h->dir / "held.txt";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    urls.push_front(QUrl::fromLocalFile(QString::fromStdString(pipe.string())));
    std::atomic<bool> dropReturned{false};
    std::atomic<bool> rescued{false};
    std::atomic<bool> finished{false};
    std::thread watch([&] {
        // Set only if the wait runs out before the drop has returned, meaning that the drop itself
        // was stuck on the pipe.
        if (!test::waitUntil([&] { return dropReturned.load(); })) rescued = true;
        while (!finished) {
            // A non-blocking open for writing fails while nobody has the pipe open for reading.
            // Once it succeeds, the waiting reader is released, and the close gives it end of file
            // with no data.
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            std::this_thread::sleep_for(10ms);  // no reader yet
        }
    });
    QMimeData mime;
    mime.setUrls(urls);
    // Kept in a variable and checked with EXPECT: an ASSERT that returned before the join would
    // destroy a joinable thread and terminate the program.
    const bool taken = drop(view.get(), mime);
    dropReturned = true;
    EXPECT_TRUE(taken);
    EXPECT_FALSE(rescued) << "the window reads no file itself";
    EXPECT_TRUE(h->waitForToast("No valid HTTP/HTTPS download links found in dropped item."));
    // Ends the retry loop even if no reader ever opened the pipe, so the join cannot hang.
    finished = true;
    watch.join();
}

// 50 MiB of text: handed over whole, and the one link in it found.
TEST_F(WindowDropTest, HugeText) {
    std::string text(50 * 1024 * 1024, 'a');
    // Breaks the text into lines of 80 letters, with newlines at 80, 161, 242 and onwards.
    for (std::size_t i = 80; i < text.size(); i += 81) text[i] = '\n';
    // The replacement is exactly 28 characters, so the size stays the same. It falls inside the
    // line from 972 to 1051, directly after 28 letters, and its trailing space separates the link
    // from the letters that follow.
    text.replace(1000, 28, "https://example.com/big.iso ");
    QMimeData mime;
    mime.setData("text/plain;charset=utf-8", QByteArray::fromStdString(text));
    ASSERT_TRUE(drop(view.get(), mime));
    ASSERT_TRUE(h->settle(20s));
    // A lone link becomes a task at once, unlike the three links above that went to Bulk Import.
    // The size must hold before front() may be called.
    ASSERT_EQ(h->vm->tasks().size(), 1u);
    EXPECT_EQ(h->vm->tasks().front().urlString, "https://example.com/big.iso");
}

}  // namespace
}  // namespace fetchwell
