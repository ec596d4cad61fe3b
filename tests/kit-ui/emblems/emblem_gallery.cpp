// Writes the emblems as PNGs under the build tree for a person to look at: a sheet of all of them
// at 56 pixels on the application's ground with their ids, the same in a flat tone, and each one
// at 256 pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include "kit-ui/emblems/ZanthEmblemRenderer.h"
#include "kit-ui/emblems/ZanthEmblemTone.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;
using Id = ZanthAppIdentity;

// FETCHWELL_GALLERY_DIR is a macro that the build has to define; the path is worked out afresh on
// each call.
fs::path galleryDir() { return fs::path(FETCHWELL_GALLERY_DIR) / "emblems"; }

// Stops at the first pixel with an alpha above zero. A null image has zero width and height, so
// the loops never run and the answer is false: a picture that failed to decode counts as blank.
bool hasInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) return true;
        }
    }
    return false;
}

// The deepCyan ground: three stops from the top left to the bottom right.
void paintGround(QPainter& painter, const QRect& rect) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, QColor(13, 86, 104));
    gradient.setColorAt(0.5, QColor(11, 58, 74));
    gradient.setColorAt(1, QColor(7, 32, 43));
    painter.fillRect(rect, gradient);
}

class EmblemGallery : public ::testing::Test {
protected:
    // The platform variable has to be set before the application object is built, because Qt picks
    // its platform plugin then; "offscreen" lets the suite run without a display.
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these are static rather than locals of this function.
        static int argc = 1;
        static char name[] = "kit-ui_emblems_gallery";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
        // Creates the parent "emblems" folder as well. Neither QImage::save nor QFile makes
        // missing folders, so this must come before the tests write.
        fs::create_directories(galleryDir() / "256");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    static QGuiApplication* app_;
};
QGuiApplication* EmblemGallery::app_ = nullptr;

// Lays the emblems out in a grid, leaving the drawing of one emblem in its box to drawOne, and
// adds the id below. With ground the backdrop is the dark gradient and the labels are pale,
// otherwise the reverse.
void drawSheet(const fs::path& file, const std::function<void(QPainter&, Id, const QRect&)>& drawOne, bool ground) {
    constexpr int columns = 10, cellWidth = 124, cellHeight = 96, emblem = 56;
    // Rounds up so that a part-filled last row gets its space: 23 emblems would give (23 + 9) / 10
    // = 3 rows.
    const int rows = (static_cast<int>(Id::caseCount) + columns - 1) / columns;
    QImage sheet(columns * cellWidth, rows * cellHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&sheet);
    // A new QImage holds undefined pixels, so both branches cover the whole sheet with an opaque
    // colour first.
    if (ground)
        paintGround(painter, sheet.rect());
    else
        painter.fillRect(sheet.rect(), QColor(246, 247, 250));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    painter.setFont(font);
    for (std::size_t i = 0; i < Id::caseCount; ++i) {
        const Id app = Id::allCases()[i];
        // Cells fill row by row: index 23 lands in column 3, row 2, which is x = 372 and y = 192.
        const int x = static_cast<int>(i % columns) * cellWidth, y = static_cast<int>(i / columns) * cellHeight;
        // Centres the emblem, with (124 - 56) / 2 = 34 pixels on either side.
        drawOne(painter, app, QRect(x + (cellWidth - emblem) / 2, y + 10, emblem, emblem));
        painter.setPen(ground ? QColor(255, 255, 255, 184) : QColor(40, 44, 52));
        // The label starts 72 pixels down the cell and is 18 high, so it ends at 90 of 96 and
        // stays clear of the next row.
        painter.drawText(QRect(x, y + 10 + emblem + 6, cellWidth, 18), Qt::AlignHCenter | Qt::AlignTop,
                         QString::fromLatin1(app.rawValue().data(), static_cast<qsizetype>(app.rawValue().size())));
    }
    // Ends painting before the image is saved.
    painter.end();
    // A fatal assertion in a helper returns from the helper alone, so the calling test is marked
    // failed but carries on.
    ASSERT_TRUE(sheet.save(QString::fromStdString(file.string()), "PNG")) << file;
}

TEST_F(EmblemGallery, GlassSheetAndEachAt256) {
    drawSheet(
        galleryDir() / "sheet-56.png",
        [](QPainter& painter, Id app, const QRect& box) {
            // 28 times 2 is 56, the side of the box. Drawing into a rectangle scales the image to
            // fit it in any case.
            const QImage image = ZanthEmblemRenderer::image(app, 28, 2, false);
            EXPECT_TRUE(hasInk(image)) << app.rawValue();
            painter.drawImage(box, image);
        },
        true);
    for (const Id app : Id::allCases()) {
        const QByteArray png = ZanthEmblemRenderer::pngData(app, 256);
        // Without bytes there is nothing to decode or write, so this ends the test, while a blank
        // picture below lets the loop go on to the next emblem.
        ASSERT_FALSE(png.isEmpty()) << app.rawValue();
        // Decoding the bytes again shows that they form a real PNG and not just a non-empty
        // buffer.
        const QImage decoded = QImage::fromData(png, "PNG");
        EXPECT_TRUE(hasInk(decoded)) << app.rawValue();
        const fs::path file = galleryDir() / "256" / (std::string(app.rawValue()) + ".png");
        QFile out(QString::fromStdString(file.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(png), png.size());
    }
}

TEST_F(EmblemGallery, FlatSheet) {
    const ZanthEmblemTone tone = ZanthEmblemTone::flatLight(QColor(28, 52, 92), QColor(0, 150, 190));
    drawSheet(
        galleryDir() / "sheet-56-flat.png",
        [&tone](QPainter& painter, Id app, const QRect& box) {
            // The emblem is drawn on a transparent layer of its own so that hasInk can judge it;
            // on the sheet the opaque backdrop would count as ink.
            QImage layer(box.size(), QImage::Format_ARGB32_Premultiplied);
            layer.fill(Qt::transparent);
            QPainter art(&layer);
            art.setRenderHint(QPainter::Antialiasing);
            // 60 units of the emblem's own space span 88% of the box: 56 * 0.88 / 60 is about 0.82
            // pixels a unit.
            const double s = box.width() * 0.88 / 60;
            art.translate(box.width() / 2.0, box.height() / 2.0);
            art.scale(s, s);
            // The transform called last acts first on a point: (50, 50) moves to the origin, is
            // scaled there, and then lands in the middle of the box at (28, 28).
            art.translate(-50, -50);
            ZanthEmblemRenderer::drawFlatEmblem(app, art, tone);
            art.end();
            EXPECT_TRUE(hasInk(layer)) << app.rawValue();
            painter.drawImage(box.topLeft(), layer);
        },
        false);
}

}  // namespace
}  // namespace zanth
