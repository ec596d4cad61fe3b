#include "kit-ui/design/ZanthToastBanner.h"

#include <algorithm>

#include <QGraphicsDropShadowEffect>
#include <QEvent>
#include <QStyle>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"

namespace zanth {
namespace {

constexpr int kToastPadH = 16;
constexpr int kToastPadV = 10;
constexpr int kSpacing = 8;
// A run of this many characters without a space may be wider than the banner's narrowest line.
constexpr int kToastUnbrokenRun = 16;

// A file name or link with no space in it would run past the banner's edge: within such a run
// every character boundary becomes a break chance (a zero-width space), while ordinary words
// still wrap only between words.
QString toastWrappableText(const QString& message) {
    QString out;
    out.reserve(message.size() + message.size() / 4);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, message);
    QStringList run;
    auto flushRun = [&] {
        const bool longRun = run.size() >= kToastUnbrokenRun;
        for (qsizetype i = 0; i < run.size(); ++i) {
            out += run[i];
            if (longRun && i + 1 < run.size()) out += QChar(0x200B);
        }
        run.clear();
    };
    qsizetype start = 0;
    for (qsizetype end = graphemes.toNextBoundary(); end != -1; end = graphemes.toNextBoundary()) {
        const QString piece = message.mid(start, end - start);
        start = end;
        if (piece.front().isSpace()) {
            flushRun();
            out += piece;
        } else {
            run.push_back(piece);
        }
    }
    flushRun();
    return out;
}

}  // namespace

ZanthToastBanner::ZanthToastBanner(const QString& message, bool isError, QWidget* parent)
    : QWidget(parent), isError_(isError), icon_(new QLabel(this)), text_(new QLabel(this)) {
    const QFont font = zanthFont(ZanthTextStyle::callout, QFont::Medium);
    text_->setFont(font);
    text_->setTextFormat(Qt::PlainText);
    icon_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    QPalette textPalette = text_->palette();
    textPalette.setColor(QPalette::WindowText, Qt::white);
    text_->setPalette(textPalette);
    message_ = message;
    text_->setText(toastWrappableText(message));

    setAttribute(Qt::WA_TranslucentBackground, true);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(zanthColor(0, 0, 0, 0.35));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    refreshIcon();
    placeChildren();
}

QString ZanthToastBanner::message() const { return message_; }

void ZanthToastBanner::setMessage(const QString& message) {
    message_ = message;
    text_->setText(toastWrappableText(message));
    updateGeometry();
    placeChildren();
}

void ZanthToastBanner::setError(bool isError) {
    if (isError == isError_) return;
    isError_ = isError;
    refreshIcon();
}

void ZanthToastBanner::refreshIcon() {
    // The icon takes the text's size, as a symbol set in the message's font would.
    const int size = QFontMetrics(text_->font()).height();
    const QImage image =
        ZanthSymbols::image(isError_ ? "exclamationmark.triangle.fill" : "checkmark.circle.fill", size,
                            isError_ ? ZanthGlassTokens::warning() : ZanthGlassTokens::success(), devicePixelRatioF());
    icon_->setPixmap(QPixmap::fromImage(image));
    icon_->setFixedSize(size, size);
    update();
}

int ZanthToastBanner::iconSide() const { return QFontMetrics(text_->font()).height(); }

int ZanthToastBanner::textWidthFor(int width) const {
    return std::max(1, std::min(width, maximumWidth()) - kToastPadH - iconSide() - kSpacing - kToastPadH);
}

QSize ZanthToastBanner::sizeHint() const {
    const QRect text =
        QFontMetrics(text_->font()).boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), 0, text_->text());
    const int natural = kToastPadH + iconSide() + kSpacing + text.width() + 1 + kToastPadH;
    const int width = std::min(natural, maximumWidth());
    return {width, heightForWidth(width)};
}

QSize ZanthToastBanner::minimumSizeHint() const {
    const int width = std::min(kToastPadH + iconSide() + kSpacing + 40 + kToastPadH, maximumWidth());
    return {width, heightForWidth(width)};
}

// The row lays itself out (no QLayout): Qt asks a layout, not the widget, for the height of a
// widget that has one, and the banner must wrap at its own maximum width, not the offered one.
bool ZanthToastBanner::hasHeightForWidth() const { return true; }

int ZanthToastBanner::heightForWidth(int width) const {
    return kToastPadV + std::max(iconSide(), text_->heightForWidth(textWidthFor(width))) + kToastPadV;
}

void ZanthToastBanner::placeChildren() {
    const QRect inner = rect().adjusted(kToastPadH, kToastPadV, -kToastPadH, -kToastPadV);
    const int icon = iconSide();
    const int textWidth = std::max(1, inner.width() - icon - kSpacing);
    const int textHeight = std::max(0, std::min(inner.height(), text_->heightForWidth(textWidth)));
    const int middle = inner.center().y();
    const QRect iconRect(inner.left(), middle - icon / 2, icon, icon);
    const QRect textRect(inner.left() + icon + kSpacing, middle - textHeight / 2, textWidth, textHeight);
    icon_->setGeometry(QStyle::visualRect(layoutDirection(), inner, iconRect));
    text_->setGeometry(QStyle::visualRect(layoutDirection(), inner, textRect));
}

void ZanthToastBanner::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void ZanthToastBanner::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) placeChildren();
}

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
