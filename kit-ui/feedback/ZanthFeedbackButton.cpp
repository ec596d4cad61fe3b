/*
 * Opens the web feedback form on a click, from a button with two looks: a pill that the glass
 * button style draws, and a compact icon that is sized and painted here. The constructor fixes the
 * look and calls retext(), which setLanguage() calls again to renew the words. The click handler
 * reads the members when it runs, so a new language or opener counts from the next press.
 */
#include "kit-ui/feedback/ZanthFeedbackButton.h"

#include <cmath>

#include <QPainter>
#include <QStyleOptionButton>

#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/localization/ZanthText.h"

namespace zanth {

namespace {

constexpr const char* kSymbol = "bubble.left.and.exclamationmark.bubble.right";
constexpr int kCompactSymbolSize = 12;  // a 10-point semibold symbol's box
constexpr double kCompactHorizontalPadding = 6.5;
constexpr double kCompactVerticalPadding = 3;

QIcon symbolIcon(const QColor& tint) {
    QIcon icon;
    // One pixmap for each density, so QIcon has a match for normal and for 2x screens.
    for (double ratio : {1.0, 2.0}) {
        icon.addPixmap(QPixmap::fromImage(ZanthSymbols::image(kSymbol, 14, tint, ratio)));
    }
    return icon;
}

}  // namespace

ZanthFeedbackButton::ZanthFeedbackButton(std::string appName, ZanthAppVersion version, ZanthFeedbackKind kind,
                                         ZanthLanguage language, ZanthFeedbackButtonStyle style,
                                         std::optional<std::string> baseURL, QWidget* parent)
    : QPushButton(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      kind_(kind),
      language_(language),
      style_(style),
      baseURL_(std::move(baseURL)) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (style_ == ZanthFeedbackButtonStyle::labeledPill) {
        ZanthGlassButtonStyle::apply(this, false);
        setIcon(symbolIcon(ZanthGlassTokens::textPrimary()));
        setIconSize(QSize(14, 14));
        setFont(zanthFont(ZanthTextStyle::caption, QFont::Medium));
    } else {
        setFlat(true);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    retext();
    connect(this, &QPushButton::clicked, this, [this] {
        // Without an opener the service opens the browser itself. With one, only the address is
        // built and handed over, and the press does nothing when no address comes back.
        if (!linkOpener_) {
            ZanthFeedbackService::openInBrowser(appName_, version_, kind_, language_, baseURL_);
            return;
        }
        if (auto url = ZanthFeedbackService::webFeedbackURL(appName_, version_, kind_, language_, baseURL_))
            linkOpener_(*url);
    });
}

QString ZanthFeedbackButton::tooltipText(ZanthLanguage language) {
    return QString::fromStdString(zanthText("Listening to you \u2014 Report a bug or share an idea",
                                            "Sizi dinliyoruz \u2014 Hata bildirin ya da fikrinizi paylaşın", language));
}

QString ZanthFeedbackButton::labelText(ZanthLanguage language) {
    return QString::fromStdString(zanthText("Send Feedback & Ideas", "Geri Bildirim ve Fikir Gönder", language));
}

void ZanthFeedbackButton::setLanguage(ZanthLanguage language) {
    language_ = language;
    retext();
}

void ZanthFeedbackButton::retext() {
    setToolTip(tooltipText(language_));
    if (style_ == ZanthFeedbackButtonStyle::labeledPill) {
        // "&" would mark a mnemonic.
        setText(labelText(language_).replace("&", "&&"));
        // The accessible name keeps the single "&", since the doubling serves only the drawn text.
        setAccessibleName(labelText(language_));
    } else {
        // The compact look shows no text, so the tooltip doubles as the name a screen reader
        // speaks.
        setText({});
        setAccessibleName(tooltipText(language_));
    }
    // The pill's size hint depends on its text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize ZanthFeedbackButton::sizeHint() const {
    if (style_ == ZanthFeedbackButtonStyle::labeledPill) return QPushButton::sizeHint();
    // 12 + 2 * 6.5 gives a width of 25, and 12 + 2 * 3 a height of 18.
    return {static_cast<int>(std::ceil(kCompactSymbolSize + 2 * kCompactHorizontalPadding)),
            static_cast<int>(std::ceil(kCompactSymbolSize + 2 * kCompactVerticalPadding))};
}

QSize ZanthFeedbackButton::minimumSizeHint() const { return sizeHint(); }

void ZanthFeedbackButton::paintEvent(QPaintEvent* event) {
    if (style_ == ZanthFeedbackButtonStyle::labeledPill) {
        QPushButton::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The opacity holds for all that is painted after it, so the whole pressed button dims, focus
    // ring included.
    if (isDown()) painter.setOpacity(0.78);
    // The fill is inset by half a pixel and the border path by another half, so the 1-pixel pen
    // covers 0.5 to 1.5 and its outer edge meets the edge of the fill.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(zanthCapsule(capsule), ZanthGlassTokens::surface2());
    painter.setPen(QPen(ZanthGlassTokens::borderSubtle(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(zanthCapsule(capsule.adjusted(0.5, 0.5, -0.5, -0.5)));
    // Rendered for the current pixel ratio on each paint, so the symbol stays sharp when the
    // window moves to another screen.
    const QImage symbol =
        ZanthSymbols::image(kSymbol, kCompactSymbolSize, ZanthGlassTokens::textSecondary(), devicePixelRatioF());
    const QPointF origin((width() - kCompactSymbolSize) / 2.0, (height() - kCompactSymbolSize) / 2.0);
    painter.drawImage(QRectF(origin, QSizeF(kCompactSymbolSize, kCompactSymbolSize)), symbol);
    if (hasFocus()) zanthPaintFocusRing(painter, QRectF(rect()), height() / 2.0, palette());
}

}  // namespace zanth
