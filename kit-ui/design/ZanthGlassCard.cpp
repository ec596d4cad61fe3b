/*
 * Paints a glass panel behind one child widget and holds that child in by an equal margin on each
 * side. The constructor has to build the layout before it calls setContent, which reaches it
 * through layout().
 */
#include "kit-ui/design/ZanthGlassCard.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QVBoxLayout>

#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace zanth {

ZanthGlassCard::ZanthGlassCard(double padding, double cornerRadius, QWidget* content, QWidget* parent)
    : QWidget(parent),
      padding_(std::isfinite(padding) ? std::max(padding, 0.0) : 0.0),
      cornerRadius_(std::isnan(cornerRadius) ? 0.0 : std::max(cornerRadius, 0.0)) {
    auto* layout = new QVBoxLayout(this);
    // The cap keeps the rounded value within int. A padding of 12.5 gives an inset of 13, while
    // padding() still answers 12.5.
    const int inset = static_cast<int>(std::lround(std::min(padding_, 10000.0)));
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);
    setContent(content);
}

void ZanthGlassCard::setContent(QWidget* content) {
    // Without this return, passing the current content again would delete the very widget about to
    // be shown.
    if (content == content_) return;
    if (content_) {
        layout()->removeWidget(content_);
        delete content_;
    }
    content_ = content;
    if (content_) layout()->addWidget(content_);
}

void ZanthGlassCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box = rect();
    zanthFillShape(painter, box, cornerRadius_, ZanthGlassTokens::surface1());
    zanthStrokeInside(painter, box, cornerRadius_, ZanthGlassTokens::borderSubtle());
}

}  // namespace zanth
