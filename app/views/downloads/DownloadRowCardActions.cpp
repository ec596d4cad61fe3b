// The card's action buttons: which, how wide, where, how they look and what they do.

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/ActionSymbols.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::zanthText;

namespace {

// Logical pixels. A label starts kPad + kSymbol + 4 = 23 from the button's left edge.
// cardActionButtonWidth and paintCardActionButtons each spell out that sum, the 4 included, so the
// two must change together.
constexpr double kButtonHeight = 24;
constexpr double kIconOnlyWidth = 28;
constexpr double kSymbol = 11;
constexpr double kPad = 8;

// Made at the first call and then shared by measuring and painting, so a button's width is worked
// out in the very font its label is drawn with.
const QFont& labelFont() {
    static const QFont font = zanth::zanthFont(10, QFont::Bold);
    return font;
}

}  // namespace

// The buttons come in left-to-right order. At most one status branch adds its own, then Remove
// follows whatever the status, so it ends up at the right edge. A status matched by no branch gets
// Remove alone.
std::vector<CardActionButton> cardActionButtons(const DownloadTaskRecord& task, zanth::ZanthLanguage language) {
    using K = CardActionKind;
    std::vector<CardActionButton> out;
    const auto t = [language](std::string_view en, std::string_view tr) { return zanthText(en, tr, language); };
    // Shared by failed, cancelled and paused tasks; failed gets the circular arrow in place of the
    // play symbol. The empty label makes it an icon-only button, and the final true gives it the
    // stronger fill and border.
    const CardActionButton resume{K::resume, task.status == DownloadStatus::failed ? "arrow.clockwise" : "play.fill",
                                  "", t("Resume", "Devam Ettir"), true};
    // Tested before the general active case, which a running live recording would match too and so
    // get Pause. A live task that is queued but not active falls through to Pause.
    if (task.isLiveRecording && isActive(task.status)) {
        out.push_back({K::stopAndSave, "stop.circle.fill", t("Stop & Save", "Kaydı Bitir"),
                       t("Finalize live stream cleanly into a playable video",
                         "Canlı yayın kaydını oynatılabilir video olarak kaydet"),
                       true});
    } else if (isActive(task.status) || task.status == DownloadStatus::queued) {
        const std::string tooltip =
            pauseStartsOver(task)
                ? t("Pause \u2014 this server cannot resume: the download will start over from 0",
                    "Duraklat \u2014 bu sunucu devam ettirmeyi desteklemiyor: indirme 0'dan yeniden başlar")
                : t("Pause", "Duraklat");
        out.push_back({K::pause, "pause.fill", "", tooltip, false});
    } else if (task.status == DownloadStatus::failed || task.status == DownloadStatus::cancelled) {
        out.push_back(resume);
    } else if (task.status == DownloadStatus::completed) {
        // Also where the download no longer names its file: Reveal shows its folder, Quick Look
        // says the file is not there, as in the row menu.
        out.push_back({K::quickLook, "eye", "", t("Quick Look (Space)", "Hızlı Önizleme (Space)"), false});
        out.push_back({K::reveal, "folder.fill", "", t("Reveal in File Manager", "Dosya Yöneticisinde Göster"), false});
    } else if (task.status == DownloadStatus::paused) {
        // A copy, as resume is const. The warning about starting over goes to paused tasks; failed
        // and cancelled ones keep the plain tooltip.
        CardActionButton again = resume;
        if (resumeStartsOver(task)) {
            again.tooltip =
                t("Resume \u2014 this server cannot resume: the download starts over from 0",
                  "Devam Ettir \u2014 bu sunucu devam ettirmeyi desteklemiyor: indirme 0'dan yeniden başlar");
        }
        out.push_back(again);
    }
    out.push_back({K::remove, "trash", "", t("Remove", "Kaldır"), false});
    return out;
}

double cardActionButtonWidth(const CardActionButton& button) {
    if (button.label.empty()) return kIconOnlyWidth;
    const double text = QFontMetricsF(labelFont()).horizontalAdvance(QString::fromStdString(button.label));
    // A label measuring 61.3 gives 8 + 11 + 4 + 61.3 + 8 = 92.3, rounded up to 93 so the text does
    // not get less room than it measures.
    return std::ceil(kPad + kSymbol + 4 + text + kPad);
}

// The result has one rectangle per button at the same index, which painting relies on to pair
// them.
std::vector<QRectF> cardActionButtonRects(const std::vector<CardActionButton>& buttons, const QRectF& area) {
    std::vector<QRectF> rects(buttons.size());
    double right = area.right();
    const double top = area.top() + (area.height() - kButtonHeight) / 2;
    // Placed from the right edge leftwards. With area.right() at 300 and two icon-only buttons,
    // the last spans 272 to 300 and the one before it 238 to 266. An empty list skips the loop.
    for (std::size_t i = buttons.size(); i-- > 0;) {
        const double width = cardActionButtonWidth(buttons[i]);
        rects[i] = QRectF(right - width, top, width, kButtonHeight);
        right -= width + 6;
    }
    // A card too narrow for them all keeps the ones that fit, Remove first.
    for (auto& r : rects) {
        // An empty rectangle marks a button that is not shown, and keeps the other indexes in
        // step. The half pixel lets rounding pass: with the area starting at 0, a left edge of
        // -0.4 stays and -1 goes.
        if (r.left() < area.left() - 0.5) r = QRectF();
    }
    return rects;
}

void paintCardActionButtons(QPainter& p, const std::vector<CardActionButton>& buttons,
                            const std::vector<QRectF>& rects) {
    // Symbols are asked for at the screen's pixel density so they stay sharp on scaled displays; a
    // painter without a device counts as 1.
    const double ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    for (std::size_t i = 0; i < buttons.size() && i < rects.size(); ++i) {
        const QRectF& r = rects[i];
        if (r.isEmpty()) continue;
        const auto& b = buttons[i];
        const double radius = r.height() / 2;
        zanth::zanthFillShape(p, r, radius, b.isActive ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface2());
        zanth::zanthStrokeInside(p, r, radius,
                                 b.isActive ? ZanthGlassTokens::borderStrong() : ZanthGlassTokens::borderSubtle());
        const QColor ink = ZanthGlassTokens::textPrimary();
        const QPixmap symbol = actionSymbolPixmap(b.symbol, kSymbol, ink, ratio);
        if (b.label.empty()) {
            p.drawPixmap(QPointF(r.center().x() - kSymbol / 2, r.center().y() - kSymbol / 2), symbol);
            continue;
        }
        p.drawPixmap(QPointF(r.left() + kPad, r.center().y() - kSymbol / 2), symbol);
        p.setFont(labelFont());
        p.setPen(ink);
        // Starts at the same 23 the width was worked out with. The right side gives back 2 of its
        // padding, so the text has its measured width plus 2.
        p.drawText(r.adjusted(kPad + kSymbol + 4, 0, -kPad + 2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(b.label));
    }
}

void runCardAction(FetchwellViewModel& viewModel, CardActionKind kind, const DownloadTaskRecord& task) {
    switch (kind) {
        case CardActionKind::stopAndSave: viewModel.stopAndFinalizeLiveRecording(task.id); break;
        case CardActionKind::pause: viewModel.pause(task.id); break;
        case CardActionKind::resume: viewModel.resume(task.id); break;
        case CardActionKind::quickLook: viewModel.quickLook(task); break;
        case CardActionKind::reveal: viewModel.revealInFinder(task); break;
        case CardActionKind::remove: viewModel.remove(task.id); break;
    }
}

}  // namespace fetchwell
