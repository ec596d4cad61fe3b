#pragma once

// The one QApplication of the views test program, made before the view-model harness would make
// a plain core application, offscreen so no display is needed.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/views/workspace/MainFetchWorkspaceView.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthProductPalette.h"
#include "tests/app/viewmodel/ViewModelHarness.h"

namespace fetchwell::test {

// Each Tab stop looks different with the keyboard than without it (the keyboard then on another
// stop, neither inside nor around it).
inline void expectEachStopShowsFocus(const std::vector<QWidget*>& stops) {
    for (std::size_t i = 0; i < stops.size(); ++i) {
        QWidget* stop = stops[i];
        QWidget* elsewhere = nullptr;
        for (std::size_t j = 1; j < stops.size() && !elsewhere; ++j) {
            QWidget* other = stops[(i + j) % stops.size()];
            if (!stop->isAncestorOf(other) && !other->isAncestorOf(stop)) elsewhere = other;
        }
        if (!elsewhere) continue;
        stop->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QImage focused = stop->grab().toImage();
        elsewhere->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        const QPoint at = stop->mapTo(stop->window(), QPoint(0, 0));
        EXPECT_NE(focused, stop->grab().toImage())
            << stop->metaObject()->className() << " '" << stop->accessibleName().toStdString() << "' at " << at.x()
            << "," << at.y() << " shows no focus";
    }
}

// No one-line text under `root` is cut at its top or bottom: the dots and breves of Turkish
// capitals ("Ö", "İ", "Ğ") are drawn whole.
inline void expectEveryLineKeepsItsAccents(QWidget& root) {
    const auto inkHeight = [](const QImage& image) {
        int top = -1, bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 40) {
                    if (top < 0) top = y;
                    bottom = y;
                    break;
                }
            }
        }
        return top < 0 ? 0 : bottom - top + 1;
    };
    for (QLabel* label : root.findChildren<QLabel*>()) {
        const QString text = label->text();
        if (!label->isVisible() || text.isEmpty() || label->wordWrap() || label->textFormat() != Qt::PlainText ||
            text.contains('\n')) {
            continue;
        }
        const int whole = QFontMetrics(label->font()).tightBoundingRect(text).height();
        if (whole < 6) continue;  // a dash or a dot, thinner than the smoothing of its edges
        QImage drawn(label->size(), QImage::Format_ARGB32_Premultiplied);
        drawn.fill(Qt::transparent);
        label->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_GE(inkHeight(drawn), whole - 1) << text.toStdString() << " in " << label->height() << " px";
    }
}

inline QApplication& viewsApplication() {
    static int argc = 1;
    static char name[] = "app_views_tests";
    static char* argv[] = {name, nullptr};
    // A desktop's screen, where the main window has room for its default and least sizes.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform == nullptr || std::string_view(platform) == "offscreen") {
        const std::string offscreen = "offscreen:configfile=" + testFixture("offscreen/desktop-screen.json").string();
        ::setenv("QT_QPA_PLATFORM", offscreen.c_str(), 1);
    }
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// Lays out what the last change asked for: the posted layout requests and those they post in
// turn, a few passes deep, as a wrapped text takes its height only once its width is set.
inline void settleLayout(int passes = 4) {
    for (int pass = 0; pass < passes; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Widgets need the application before the harness builds its view model.
class ViewsTest : public ::testing::Test {
protected:
    ViewsTest() { viewsApplication(); }
};

// The workspace frame over a fresh view model, for tests of a sheet it presents from its flag.
template <typename Sheet>
class FramedSheetTest : public ViewsTest {
protected:
    void TearDown() override {
        frame.reset();
        h.reset();
    }

    // Idle settings unless `config` names its own.
    void makeFrame(ViewModelHarness::Config config = {}, zanth::ZanthLanguage language = zanth::ZanthLanguage::en) {
        if (!config.settings) config.settings = idleSettings();
        h = std::make_unique<ViewModelHarness>(std::move(config));
        h->vm->setLanguage(language);
        frame =
            std::make_unique<MainFetchWorkspaceView>(*h->vm, zanth::accentColor(zanth::ZanthProductPalette::deepCyan));
        frame->resize(1280, 820);
    }

    Sheet* shownSheet() const {
        for (auto* sheet : frame->findChildren<Sheet*>()) {
            if (sheet->isVisible()) return sheet;
        }
        return nullptr;
    }

    std::unique_ptr<ViewModelHarness> h;
    std::unique_ptr<MainFetchWorkspaceView> frame;
};

// A flat picture of `width` x `height` encoded as `format` ("PNG", "JPEG"), as a server would send it.
inline std::string encodedPicture(int width, int height, const char* format) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(200, 100, 30));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// A menu or button title as Qt draws it: "&&" is one "&", a lone "&" marks the next letter as
// the shortcut and is not drawn.
inline QString shownTitle(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The window's dark ground, as the frame gives it, for a screen shown on its own.
inline void dressDark(QWidget& widget) {
    QPalette palette = zanth::zanthGlassPalette();
    palette.setColor(QPalette::Window, QColor(12, 28, 38));
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

// Renders `widget` at its current size; for the PNGs a person looks at under the build tree.
inline void saveViewPNG(QWidget& widget, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(FETCHWELL_GALLERY_DIR) / "app-views";
    std::filesystem::create_directories(folder);
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(image.isNull()) << name;
    EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG")) << name;
}

// Deletes the application after the last test, so that the font caches it filled are freed and
// not reported as leaks. Registered at start-up, before the test main's sandbox, so it is torn
// down after it.
// Made before the first test too: the plain tables measure text, and ctest runs each test alone.
class ViewsApplicationTeardown : public ::testing::Environment {
public:
    void SetUp() override { viewsApplication(); }
    void TearDown() override { delete QCoreApplication::instance(); }
};
inline ::testing::Environment* const kViewsApplicationTeardown =
    ::testing::AddGlobalTestEnvironment(new ViewsApplicationTeardown);

}  // namespace fetchwell::test
