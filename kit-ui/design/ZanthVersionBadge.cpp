/*
 * Draws a version as one centred line of small monospaced text inside a filled, outlined capsule.
 * The text() method picks the long or short form, and both the size hint and the painting go
 * through it, so the capsule fits what is drawn.
 */
#include "kit-ui/design/ZanthVersionBadge.h"

#include <cmath>

#include <QPainter>

#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace zanth {
namespace {

constexpr double kHorizontalInset = 7;
constexpr double kVerticalInset = 2.5;

}  // namespace

ZanthVersionBadge::ZanthVersionBadge(ZanthAppVersion version, bool showBuild, QWidget* parent)
    : QWidget(parent), version_(std::move(version)), showBuild_(showBuild) {
    setFont(zanthFont(10, QFont::DemiBold, ZanthFontDesign::monospaced));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The new text may be wider or narrower, so the layout is told to ask for the size again; the
// separate repaint covers a new text that happens to take the same room.
void ZanthVersionBadge::setVersion(ZanthAppVersion version, bool showBuild) {
    version_ = std::move(version);
    showBuild_ = showBuild;
    updateGeometry();
    update();
}

QString ZanthVersionBadge::text() const {
    return QString::fromStdString(showBuild_ ? version_.detailedDisplay() : version_.tag());
}

// Rounds up so that the text is never cut: an advance of 40.2 gives 40.2 + 14 = 54.2, so 55
// pixels.
QSize ZanthVersionBadge::sizeHint() const {
    const QFontMetricsF fm(font());
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()) + 2 * kHorizontalInset)),
            static_cast<int>(std::ceil(fm.height() + 2 * kVerticalInset))};
}

QSize ZanthVersionBadge::minimumSizeHint() const { return sizeHint(); }

void ZanthVersionBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box = rect();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(zanthCapsule(box), ZanthGlassTokens::surface2());
    zanthStrokeInside(painter, box, box.height() / 2.0, ZanthGlassTokens::borderSubtle());
    painter.setFont(font());
    painter.setPen(ZanthGlassTokens::textSecondary());
    // drawText never reads markup; and a version reads left to right in every language.
    painter.setLayoutDirection(Qt::LeftToRight);
    painter.drawText(box.adjusted(kHorizontalInset, kVerticalInset, -kHorizontalInset, -kVerticalInset),
                     Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace zanth
