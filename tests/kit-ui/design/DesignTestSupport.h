#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QWidget>

#include <filesystem>
#include <string>

#include "kit-ui/design/ZanthSymbols.h"

namespace zanth::test {

// The process's QApplication on the offscreen platform, made on first use, that is inside a
// test, after the test main has given the process its own HOME and XDG folders. Built-in symbol
// glyphs make the pixels the same on every machine.
inline QApplication& designApp() {
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "kit-ui_design_tests";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        ZanthSymbols::setThemeIconsEnabled(false);
        return made;
    }();
    return *app;
}

// Deletes the application after the last test; registered before the test main's sandbox, so it
// is torn down after it.
class DesignAppTeardown : public ::testing::Environment {
public:
    void TearDown() override { delete QApplication::instance(); }
};
inline ::testing::Environment* const kDesignAppTeardown = ::testing::AddGlobalTestEnvironment(new DesignAppTeardown);

// The symbols the kit draws for the sheets, menus and cards, named as their callers name them.
inline constexpr const char* kFormSymbolNames[] = {
    "person.fill",
    "clock",
    "sparkles.tv",
    "key.horizontal.fill",
    "scissors",
    "list.bullet.rectangle.portrait",
    "magnifyingglass",
    "square",
    "checkmark.square.fill",
    "slash.circle",
    "arrow.triangle.2.circlepath.circle.fill",
    "link",
    "doc.badge.plus",
    "arrow.down.app.fill",
    "film.stack.fill",
    "play.rectangle.on.rectangle",
    "arrow.up.forward.app",
    "square.stack.3d.up",
    "xmark.circle",
    "waveform.circle.fill",
    "play.tv.fill",
    "terminal.fill",
    "sparkles.rectangle.stack.fill",
    "globe.badge.chevron.backward",
    "square.stack.3d.up.fill",
    "textformat.abc.dottedunderline",
    "folder.fill",
    "shippingbox.fill",
    "film.fill",
    "waveform",
    "doc.text.fill",
    "photo.fill",
    "chevron.left.forwardslash.chevron.right",
    "chevron.down",
    "chevron.right",
    "arrow.clockwise",
    "arrow.triangle.2.circlepath",
    "checkmark.shield.fill",
    "key.fill",
    "desktopcomputer",
    "info.circle",
    "gauge.with.dots.needle.33percent",
    "exclamationmark.octagon.fill",
    "exclamationmark.triangle.fill",
    "xmark.circle.fill",
    "checkmark.circle.fill",
};

// Every kit-ui test fails when what it showed asked for a symbol nothing draws.
class DesignTest : public ::testing::Test {
protected:
    void SetUp() override {
        designApp();
        ZanthSymbols::forgetUnknownSymbolsAsked();
    }
    void TearDown() override {
        for (const std::string& name : ZanthSymbols::unknownSymbolsAsked())
            ADD_FAILURE() << "symbol \"" << name << "\" draws nothing";
    }
};

// `widget` at its current size over an opaque `ground`.
inline QImage renderOver(QWidget& widget, const QColor& ground = Qt::black) {
    widget.ensurePolished();
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(ground);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// 0-255 channel of a token composited over black.
inline int overBlack(const QColor& c, double channel) { return static_cast<int>(channel * c.alphaF() * 255 + 0.5); }

// Whether an image holds more than one colour: a render that drew nothing is flat.
inline bool hasContent(const QImage& image) {
    if (image.isNull() || image.width() == 0 || image.height() == 0) return false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) return true;
        }
    }
    return false;
}

// Writes `image` as <folder>/<name>.png (the folder made as needed) and checks it holds a drawing.
inline void saveGalleryPNG(const QImage& image, const std::filesystem::path& folder, const std::string& name) {
    EXPECT_TRUE(hasContent(image)) << name << " rendered empty";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / (name + ".png");
    EXPECT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
}

}  // namespace zanth::test
