// The design system's gallery: every control in every state rendered to PNG files under the
// build tree (gallery/design/), in English, Turkish and Arabic, for a person to look at. A sheet
// that renders empty fails its test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "kit-ui/design/ZanthBrandMark.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLanguageControls.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "kit-ui/design/ZanthVersionBadge.h"
#include "kit/localization/ZanthLanguage.h"
#include "kit/platform/ZanthDefaults.h"
#include "tests/kit-ui/design/DesignTestSupport.h"

namespace zanth {
namespace {

namespace fs = std::filesystem;

using GalleryTest = test::DesignTest;

// Names arrive without an extension and have to differ per sheet, language and scale, as in
// "controls-tr" and "controls-tr@2x", because all images of this gallery go into one folder.
void save(const QImage& image, const std::string& name) {
    test::saveGalleryPNG(image, fs::path(FETCHWELL_GALLERY_DIR) / "design", name);
}

// The widget at its size, at 1x and 2x, once pressed buttons have eased into their look.
void saveWidget(QWidget& widget, const std::string& name) {
    (void)test::renderOver(widget);
    // Waiting through the event loop, not by sleeping, lets timers and animations advance, so the
    // eased look has settled before the pictures are taken.
    QTest::qWait(300);
    for (int ratio : {1, 2}) {
        // The image holds ratio times as many pixels per side, and the device pixel ratio set next
        // keeps painting in the widget's own units. A sheet 640 wide becomes 1280 pixels at 2x
        // with the same layout, only sharper.
        QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        // A new QImage has undefined pixels, so without the fill, places the widget leaves
        // unpainted would hold garbage.
        image.fill(Qt::transparent);
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        save(image, ratio == 1 ? name : name + "@2x");
    }
}

// The table below fills this struct by position, so a field added or moved here has to be added or
// moved in every row too.
struct Words {
    ZanthLanguage language;
    // Serves as the stored preference, the trace label and the file name suffix, so it has to be
    // the stored code of the same language as the field above.
    const char* code;
    // The card and failure texts are long enough to meet the width limits set in controlsSheet.
    // The loop there reads exactly six chips, so the array size and that loop change together.
    QString download, resumeAll, paused, queued, saved, failed, card, search, filled, chips[6];
};

// QString reads these literals as UTF-8, so the source has to stay in that encoding for the
// Turkish and Arabic rows to come out right.
const Words kWords[] = {
    {ZanthLanguage::en,
     "en",
     "Download",
     "Resume all",
     "Paused",
     "Queued",
     "Saved to Downloads",
     "Download failed: the server stopped answering before the file was complete. Try again later.",
     "Glass card with a caption that wraps onto a second line when the card is narrow.",
     "Paste a link",
     "https://example.com/file.zip",
     {"Video", "Audio", "Playlist", "Subtitles", "Thumbnails", "Chapters"}},
    {ZanthLanguage::tr,
     "tr",
     "İndir",
     "Tümünü sürdür",
     "Duraklatıldı",
     "Sırada",
     "İndirilenler klasörüne kaydedildi",
     "İndirme başarısız: sunucu dosya tamamlanmadan yanıt vermeyi bıraktı. Daha sonra yeniden deneyin.",
     "Kart dar olduğunda ikinci satıra geçen açıklamalı cam kart.",
     "Bağlantı yapıştırın",
     "https://example.com/dosya.zip",
     {"Video", "Ses", "Oynatma listesi", "Altyazılar", "Küçük resimler", "Bölümler"}},
    {ZanthLanguage::ar,
     "ar",
     "تنزيل",
     "استئناف الكل",
     "متوقف مؤقتًا",
     "في قائمة الانتظار",
     "تم الحفظ في التنزيلات",
     "فشل التنزيل: توقف الخادم عن الرد قبل اكتمال الملف. حاول مرة أخرى لاحقًا.",
     "بطاقة زجاجية مع وصف ينتقل إلى سطر ثانٍ عندما تكون البطاقة ضيقة.",
     "الصق رابطًا",
     "https://example.com/file.zip",
     {"فيديو", "صوت", "قائمة تشغيل", "ترجمات", "صور مصغرة", "فصول"}},
};

// Plain text format shows the string literally; by default QLabel guesses whether a string is rich
// text. The colour goes into a copy of the palette and is then set back, and naming no colour
// group changes it for the active, inactive and disabled states alike.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(zanthFont(ZanthTextStyle::caption));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, ZanthGlassTokens::textMuted());
    label->setPalette(p);
    return label;
}

// Kind 0 is primary, 1 inactive glass and 2 active glass. The same numbers index the row captions
// and drive the row loop in controlsSheet, so the three have to agree.
QPushButton* button(const QString& text, QWidget* parent, int kind, bool pressed) {
    auto* b = new QPushButton(text, parent);
    if (kind == 0) {
        ZanthPrimaryButtonStyle::apply(b);
    } else {
        ZanthGlassButtonStyle::apply(b, kind == 2);
    }
    // setDown changes only the look: the button is drawn as held, and no pressed or clicked signal
    // is sent.
    b->setDown(pressed);
    return b;
}

// One sheet: the ground with every control in every state, in one language.
std::unique_ptr<ZanthGroundBackground> controlsSheet(const Words& w) {
    // The returned pointer owns the whole sheet: controls and layouts become children of this root
    // and are deleted with it, so nothing below is freed by hand.
    auto sheet = std::make_unique<ZanthGroundBackground>(ZanthProductPalette::deepCyan);
    // Set on the root, the direction is inherited by the controls inside it. It follows the
    // language itself, so the Arabic sheet is laid out from right to left.
    zanthContentLayoutDirection(sheet.get(), w.language);
    zanthLocaleEnvironment(sheet.get(), w.language);
    auto* column = new QVBoxLayout(sheet.get());
    column->setContentsMargins(24, 20, 24, 28);
    column->setSpacing(14);

    // Marks, badges and the language capsule, as a toolbar shows them.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(10);
    for (double size : {28.0, 22.0, 18.0}) bar->addWidget(new ZanthBrandMark(size, ZanthBrandMarkStyle::currentApp()));
    for (double size : {28.0, 22.0, 18.0}) {
        bar->addWidget(new ZanthBrandMark(size, ZanthBrandMarkStyle::morrowvaneSuite()));
    }
    bar->addWidget(new ZanthVersionBadge({"1.6", "212"}, false));
    bar->addWidget(new ZanthVersionBadge({"1.6", "212"}, true));
    // The stretch pushes the language capsule to the trailing end, which is the left one on the
    // Arabic sheet.
    bar->addStretch(1);
    // No selection callback is given, as the sheet only draws the capsule and never picks an
    // entry.
    bar->addWidget(new ZanthLanguageMenuButton(w.language, nullptr));
    // The widgets in the bar were created without a parent. Adding the bar to a layout already
    // installed on the sheet makes them the sheet's children, which also lets the test find the
    // capsule with findChild.
    column->addLayout(bar);

    // Buttons: rest, pressed and disabled, then one in a font the caller set; primary, glass
    // inactive and glass active.
    const char* rows[] = {"primary", "glass", "glass active"};
    for (int kind = 0; kind < 3; ++kind) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(button(kind == 0 ? w.download : w.resumeAll, sheet.get(), kind, false));
        row->addWidget(button(kind == 0 ? w.download : w.resumeAll, sheet.get(), kind, true));
        QPushButton* disabled = button(kind == 0 ? w.download : w.resumeAll, sheet.get(), kind, false);
        disabled->setEnabled(false);
        row->addWidget(disabled);
        row->addWidget(button(w.paused, sheet.get(), kind, false));
        // A check box takes the same style calls as the push buttons, so the row also shows the
        // style on a second kind of button.
        auto* check = new QCheckBox(w.queued, sheet.get());
        if (kind == 0) {
            ZanthPrimaryButtonStyle::apply(check);
        } else {
            ZanthGlassButtonStyle::apply(check, kind == 2);
        }
        row->addWidget(check);
        QPushButton* small = button(w.paused, sheet.get(), kind, false);
        // The font is set after the style was applied, so the sheet shows whether a later choice
        // by the caller still takes effect.
        small->setFont(zanthFont(ZanthTextStyle::caption));
        row->addWidget(small);
        // These captions explain the row to the person looking and stay in English on every sheet.
        row->addWidget(caption(
            QString::fromLatin1(rows[kind]) + QStringLiteral(": rest, pressed, disabled; small font"), sheet.get()));
        row->addStretch(1);
        column->addLayout(row);
    }

    // Chips that wrap.
    auto* chips = new QWidget(sheet.get());
    auto* flow = new ZanthFlowLayout(8, 8, chips);
    for (int i = 0; i < 6; ++i) {
        auto* chip = new QPushButton(w.chips[i], chips);
        // Chips 0 and 3 are active and the other four inactive, so both looks appear side by side.
        ZanthGlassButtonStyle::apply(chip, i % 3 == 0);
        flow->addWidget(chip);
    }
    // The width is far below the sheet's 640, which leaves the chips too little room for a single
    // line.
    chips->setFixedWidth(300);
    column->addWidget(chips);

    // A card holding a field, a filled field and the pickers.
    auto* body = new QWidget;
    auto* inner = new QVBoxLayout(body);
    // Without this the body would add the style's default margins to whatever inset the card gives
    // it.
    inner->setContentsMargins(0, 0, 0, 0);
    inner->setSpacing(10);
    auto* text = new QLabel(w.card, body);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setFont(zanthFont(ZanthTextStyle::body));
    QPalette tp = text->palette();
    tp.setColor(QPalette::WindowText, ZanthGlassTokens::textSecondary());
    text->setPalette(tp);
    inner->addWidget(text);
    // A line edit shows its placeholder only while it has no text, so this field stays empty and
    // the next one shows real content.
    auto* empty = new QLineEdit(body);
    empty->setPlaceholderText(w.search);
    zanthGlassInputField(empty, 8, 10, 7);
    inner->addWidget(empty);
    auto* filled = new QLineEdit(w.filled, body);
    zanthGlassInputField(filled, 8, 10, 7);
    inner->addWidget(filled);
    // The first picker hides its title and the second shows it. With no title passed, the control
    // supplies the word for "language" in the language it is given.
    inner->addWidget(new ZanthLanguagePicker(std::nullopt, w.language, false, nullptr, body));
    inner->addWidget(new ZanthLanguagePicker(std::nullopt, w.language, true, nullptr, body));
    auto* card = new ZanthGlassCard(16, 14, body, sheet.get());
    // The fixed width makes the word-wrapped card text break into lines instead of widening the
    // card.
    card->setFixedWidth(380);
    column->addWidget(card);

    // Both toasts.
    column->addWidget(new ZanthToastBanner(w.saved, false, sheet.get()), 0, Qt::AlignHCenter);
    auto* error = new ZanthToastBanner(w.failed, true, sheet.get());
    error->setMaximumWidth(420);
    column->addWidget(error, 0, Qt::AlignHCenter);
    // Takes up spare height at the bottom, so the controls above keep their spacing when the sheet
    // is taller than it needs to be.
    column->addStretch(1);
    return sheet;
}

TEST_F(GalleryTest, ControlsInEveryStateAndLanguage) {
    for (const Words& w : kWords) {
        SCOPED_TRACE(w.code);
        // The stored choice is the sheet's language, so the pickers select it.
        ZanthDefaults::standard().set(ZanthLanguage::defaultsKey, std::string(w.code));
        auto sheet = controlsSheet(w);
        // The width is the same for every language and the height follows the column's size hint;
        // the 10 extra pixels are there for the stretch at its end.
        sheet->resize(640, sheet->sizeHint().height() + 10);
        sheet->show();
        saveWidget(*sheet, std::string("controls-") + w.code);

        // The language menu as it opens from the capsule.
        auto* capsule = sheet->findChild<ZanthLanguageMenuButton*>();
        // A failed ASSERT leaves the test at once, so the languages after this one would get no
        // pictures either.
        ASSERT_NE(capsule, nullptr);
        QMenu* menu = capsule->menu();
        // The menu fills its entries on this signal. Emitting it by hand builds them without
        // opening a popup.
        emit menu->aboutToShow();
        menu->setPalette(zanthGlassPalette(ZanthProductPalette::deepCyan));
        // Sizing comes after the entries and palette are in place, since a menu that was never
        // popped up has not been fitted to its contents.
        menu->adjustSize();
        saveWidget(*menu, std::string("language-menu-") + w.code);
    }
}

// The sheets' and menus' symbols at the sizes they are shown (10, 13, 16) and large, in the accent.
TEST_F(GalleryTest, SheetSymbolsAtTheirSizes) {
    const int sizes[] = {10, 13, 16, 32};
    const int rowHeight = 40;
    // Each symbol gets a row of 40 pixels, with 10 pixels of margin above the first and below the
    // last: three names would give 20 + 120 = 140.
    QImage sheet(560, 20 + rowHeight * static_cast<int>(std::size(test::kFormSymbolNames)),
                 QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(12, 28, 38));
    QPainter p(&sheet);
    p.setPen(ZanthGlassTokens::textSecondary());
    p.setFont(zanthFont(11));
    int y = 10;
    for (const char* name : test::kFormSymbolNames) {
        // The symbols start at 10, 36, 65 and 97, each step being the size plus 16. That leaves x
        // at 145, so the name starts at 155 and its 400 pixels end at 555, inside the width of
        // 560. A further size needs a wider image.
        int x = 10;
        for (int size : sizes) {
            // Dividing by 2.0 keeps the half pixel: a 13 pixel symbol sits 13.5 below the top of
            // its row.
            p.drawImage(QPointF(x, y + (rowHeight - size) / 2.0),
                        ZanthSymbols::image(name, size, QColor(40, 200, 230)));
            x += size + 16;
        }
        p.drawText(QRect(x + 10, y, 400, rowHeight), Qt::AlignVCenter, QString::fromLatin1(name));
        y += rowHeight;
    }
    // The painter has to finish with the image before it is written out.
    p.end();
    save(sheet, "sheet-symbols");
}

TEST_F(GalleryTest, BrandMarksAtToolbarSheetAndPanelSizes) {
    ZanthGroundBackground sheet(ZanthProductPalette::deepCyan);
    auto* grid = new QVBoxLayout(&sheet);
    grid->setContentsMargins(20, 16, 20, 16);
    const std::pair<const char*, ZanthBrandMarkStyle> styles[] = {
        {"current application", ZanthBrandMarkStyle::currentApp()},
        {"suite", ZanthBrandMarkStyle::morrowvaneSuite()},
        {"zanthPlay", ZanthBrandMarkStyle::app(ZanthAppIdentity::zanthPlay)},
    };
    for (const auto& [name, style] : styles) {
        auto* row = new QHBoxLayout;
        row->setSpacing(16);
        // The 64 comes on top of the three toolbar sizes used in controlsSheet, to show the mark
        // large.
        for (double size : {28.0, 22.0, 18.0, 64.0})
            row->addWidget(new ZanthBrandMark(size, style), 0, Qt::AlignVCenter);
        row->addWidget(caption(QString::fromLatin1(name), &sheet));
        // Keeps the marks and their caption together at the leading edge instead of spreading them
        // over the row.
        row->addStretch(1);
        grid->addLayout(row);
    }
    sheet.resize(420, sheet.sizeHint().height());
    sheet.show();
    saveWidget(sheet, "brand-marks");
}

}  // namespace
}  // namespace zanth
