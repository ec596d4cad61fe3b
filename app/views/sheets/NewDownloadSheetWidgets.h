#pragma once

// The New Download sheet's own drawn pieces and layout helpers, shared by the files of the sheet.

#include <QColor>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <string>
#include <string_view>

#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/WorkspaceParts.h"
#include "app/views/sheets/DownloadSheetParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/chrome/ZanthMainMenu.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace fetchwell::newdownloadsheet {

using zanth::ZanthGlassTokens;

inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// A button reads "&" as a shortcut mark; these texts mean the character.
inline QString buttonText(const QString& text) { return zanth::zanthLiteralTitle(text); }

inline QVBoxLayout* column(int spacing) {
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

inline QWidget* wrap(QLayout* layout) {
    auto* widget = new QWidget();
    widget->setLayout(layout);
    return widget;
}

// The probed link's still, 78 x 44 in its rounded frame: the picture filling it, or the play
// placeholder while the picture loads and when it cannot be had.
class ProbeStillView : public QWidget {
public:
    explicit ProbeStillView(QColor accent) : accent_(std::move(accent)) {
        setObjectName("probeThumbnail");
        setFixedSize(78, 44);
    }

    void setImage(QImage image) {
        image_ = std::move(image);
        update();
    }
    bool pictured() const { return !image_.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF frame(rect());
        QPainterPath shape;
        shape.addRoundedRect(frame, 6, 6);
        p.save();
        p.setClipPath(shape);
        if (pictured()) {
            const QSizeF filled = QSizeF(image_.size()).scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(frame.center() - QPointF(filled.width() / 2, filled.height() / 2), filled), image_);
        } else {
            p.fillRect(frame, ZanthGlassTokens::surface3());
            constexpr double kSymbol = 13;
            p.drawPixmap(frame.center() - QPointF(kSymbol / 2, kSymbol / 2),
                         viewSymbolPixmap("play.rectangle.fill", kSymbol, accent_, devicePixelRatioF()));
        }
        p.restore();
        p.setPen(QPen(zanth::zanthWhite(0.12), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 5.5, 5.5);
    }

private:
    QColor accent_;
    QImage image_;
};

// At most two lines of plain text; the second is cut at its end when the text needs more.
class TwoLineLabel : public QLabel {
public:
    TwoLineLabel() {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setFullText(const QString& text) {
        full_ = text;
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit() {
        const int width = std::max(1, contentsRect().width());
        QTextLayout layout(full_, font());
        layout.beginLayout();
        QTextLine first = layout.createLine();
        QString shown = full_;
        if (first.isValid()) {
            first.setLineWidth(width);
            const int rest = first.textStart() + first.textLength();
            if (rest < full_.size()) {
                const QString second = fontMetrics().elidedText(full_.mid(rest).trimmed(), Qt::ElideRight, width);
                shown = full_.left(rest).trimmed() + QChar('\n') + second;
            }
        }
        layout.endLayout();
        if (shown != text()) setText(shown);
    }

    QString full_;
};

// One of the two mode pills. The chosen one sits on a lighter fill with an accent edge and an
// accent symbol; the other on the quietest fill with a muted symbol, so the choice reads at once.
class SheetModePill : public QPushButton {
public:
    SheetModePill(std::string_view symbol, QColor accent) : symbol_(symbol), accent_(std::move(accent)) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setChosen(false);
    }

    void setChosen(bool chosen) {
        chosen_ = chosen;
        setIcon(sheetSymbolIcon(symbol_, 14, chosen ? accent_ : ZanthGlassTokens::textSecondary()));
        update();
    }
    bool chosen() const { return chosen_; }

    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"))) + kIcon +
                    kSpacing + 24,
                metrics.height() + 2 * 9};
    }
    QSize minimumSizeHint() const override { return {kIcon + 24, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
        QPainterPath shape;
        shape.addRoundedRect(box, 10, 10);
        painter.fillPath(shape, chosen_ ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface1());
        painter.setPen(QPen(chosen_ ? zanth::zanthWithOpacity(accent_, 0.85) : ZanthGlassTokens::borderSubtle(), 1.2));
        painter.drawPath(shape);

        const int room = width() - 24 - kIcon - kSpacing;
        // The title is escaped for mnemonics, as every button title is; drawn here, it is shown as is.
        const QString title = QString(text()).replace(QStringLiteral("&&"), QStringLiteral("&"));
        painter.setFont(bars::fittedFont(font(), title, room));
        const QFontMetrics metrics(painter.font());
        const QString shown = metrics.elidedText(title, Qt::ElideRight, std::max(0, room));
        const int total = kIcon + kSpacing + metrics.horizontalAdvance(shown);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        int x = (width() - total) / 2;
        const QRect iconBox(rtl ? x + total - kIcon : x, (height() - kIcon) / 2, kIcon, kIcon);
        icon().paint(&painter, iconBox, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        const QRect textBox(rtl ? x : x + kIcon + kSpacing, 0, total - kIcon - kSpacing, height());
        painter.setPen(ZanthGlassTokens::textPrimary());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
        if (hasFocus()) zanth::zanthPaintFocusRing(painter, QRectF(rect()), 10, palette());
    }

private:
    static constexpr int kIcon = 14;
    static constexpr int kSpacing = 6;
    std::string symbol_;
    QColor accent_;
    bool chosen_ = false;
};

}  // namespace fetchwell::newdownloadsheet
