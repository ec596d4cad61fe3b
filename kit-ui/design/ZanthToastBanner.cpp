#include "kit-ui/design/ZanthToastBanner.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>

#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"

namespace zanth {

ZanthToastBanner::ZanthToastBanner(const QString& message, bool isError, QWidget* parent)
    : QWidget(parent), isError_(isError), icon_(new QLabel(this)), text_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(8);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(text_, 1, Qt::AlignVCenter);

    const QFont font = zanthFont(ZanthTextStyle::callout, QFont::Medium);
    text_->setFont(font);
    text_->setTextFormat(Qt::PlainText);
    icon_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    QPalette textPalette = text_->palette();
    textPalette.setColor(QPalette::WindowText, Qt::white);
    text_->setPalette(textPalette);
    text_->setText(message);

    setAttribute(Qt::WA_TranslucentBackground, true);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(zanthColor(0, 0, 0, 0.35));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    refreshIcon();
}

QString ZanthToastBanner::message() const { return text_->text(); }

void ZanthToastBanner::setMessage(const QString& message) { text_->setText(message); }

void ZanthToastBanner::setError(bool isError) {
    if (isError == isError_) return;
    isError_ = isError;
    refreshIcon();
}

void ZanthToastBanner::refreshIcon() {
    // The icon takes the text's size, as a symbol set in the message's font would.
    const int size = QFontMetrics(text_->font()).height();
    const QImage image = ZanthSymbols::image(isError_ ? "exclamationmark.triangle.fill" : "checkmark.circle.fill", size,
                                             isError_ ? ZanthGlassTokens::warning() : ZanthGlassTokens::success(),
                                             devicePixelRatioF());
    icon_->setPixmap(QPixmap::fromImage(image));
    icon_->setFixedSize(size, size);
    update();
}

bool ZanthToastBanner::hasHeightForWidth() const { return layout()->hasHeightForWidth(); }

int ZanthToastBanner::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

// The screen, and with it the pixel ratio, is known once the banner is shown.
void ZanthToastBanner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshIcon();
}

void ZanthToastBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box = rect();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(zanthCapsule(box), zanthColor(0, 0, 0, 0.84));
    zanthStrokeInside(painter, box, box.height() / 2.0, ZanthGlassTokens::borderSubtle());
}

}  // namespace zanth
