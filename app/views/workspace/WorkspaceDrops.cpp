/*
 * Turns the data of a drag into texts and file paths, and draws the cover shown while such a drag
 * hovers. The collector tries the link list, then plain text, then the browser's own link format,
 * and stops at the first kind the drag offers, even when that kind yields nothing. Links from both
 * link sources pass through one helper that sorts them into file paths and web addresses. The
 * overlay keeps a card in its middle and sizes it again after each change of its texts or of its
 * own size.
 */
#include "app/views/workspace/WorkspaceDrops.h"

#include <QLabel>
#include <QLayout>
#include <QMimeData>
#include <QPainter>
#include <QStringDecoder>
#include <QUrl>
#include <QVBoxLayout>

#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {

const QString kUriList = QStringLiteral("text/uri-list");
const QString kPlainUtf8 = QStringLiteral("text/plain;charset=utf-8");
const QString kPlain = QStringLiteral("text/plain");
// Some browsers offer a dragged link only as "url\ntitle" in UTF-16.
const QString kMozURL = QStringLiteral("text/x-moz-url");

// Refuses the whole text when one byte sequence is bad instead of replacing it, so a drop in
// another encoding adds nothing.
std::optional<std::string> validUtf8(const QByteArray& bytes) {
    if (!QByteArrayView(bytes).isValidUtf8()) return std::nullopt;
    return bytes.toStdString();
}

// Sorts one link into the payload. A link without a scheme is dropped: "example.com/a" parses as a
// relative path, so it names neither a file nor a web address.
void addURL(DroppedPayload& payload, const QUrl& url) {
    if (!url.isValid() || url.scheme().isEmpty()) return;
    if (url.isLocalFile()) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) payload.fileURLs.emplace_back(path.toStdString());
        return;
    }
    // The encoded form writes a space in the path as %20, so the address stays one unbroken word.
    payload.texts.push_back(url.toString(QUrl::FullyEncoded).toStdString());
}

// The first line of a text/x-moz-url item, decoded from UTF-16 (either byte order, with or
// without a byte-order mark) or, when it has no zero bytes, from UTF-8.
QString mozURLFirstLine(const QByteArray& bytes) {
    QString text;
    // Latin letters carry a zero byte in UTF-16 ("h" is 68 00 or 00 68), while an address in UTF-8
    // has none.
    const bool utf16 = bytes.contains('\0');
    if (utf16) {
        QStringDecoder::Encoding encoding = QStringDecoder::Utf16LE;
        if (bytes.startsWith("\xFE\xFF")) {
            // Without a mark, a zero first byte means the high byte comes first, as in 00 68 for
            // "h". Everything else stays little-endian.
            encoding = QStringDecoder::Utf16BE;
        } else if (!bytes.startsWith("\xFF\xFE") && bytes.size() >= 2 && bytes[0] == '\0') {
            encoding = QStringDecoder::Utf16BE;
        }
        QStringDecoder decoder(encoding);
        text = decoder.decode(bytes);
        if (decoder.hasError()) return {};
    } else {
        QStringDecoder decoder(QStringDecoder::Utf8);
        text = decoder.decode(bytes);
        if (decoder.hasError()) return {};
    }
    // A mark left in front of the scheme would keep the line from parsing as a link, and trimmed()
    // does not remove it.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    // "url\r\ntitle" gives "url". Zero characters go before the trim, so spaces ahead of a
    // terminator are trimmed too.
    return text.section(QLatin1Char('\n'), 0, 0).remove(QLatin1Char('\r')).remove(QChar('\0')).trimmed();
}

}  // namespace

// The flag is stored before the signal goes out, so a listener that asks isDropTargeted() gets the
// new value. Setting the same value again emits nothing.
void WorkspaceDropState::setDropTargeted(bool targeted) {
    if (targeted == isDropTargeted_) return;
    isDropTargeted_ = targeted;
    emit isDropTargetedChanged(targeted);
}

// Has to name the same kinds that collect() reads. It checks only what is offered: a drag accepted
// here can still give an empty payload, for instance text that is not UTF-8.
bool DropPayloadCollector::carriesAcceptedType(const QMimeData& mime) {
    return mime.hasUrls() || mime.hasFormat(kPlainUtf8) || mime.hasFormat(kPlain) || mime.hasFormat(kMozURL);
}

DroppedPayload DropPayloadCollector::collect(const QMimeData& mime) {
    DroppedPayload payload;
    if (mime.hasUrls()) {
        for (const QUrl& url : mime.urls()) addURL(payload, url);
        // Returns even if addURL() refused each link, so the text form of the same items is not
        // taken in their place.
        return payload;
    }
    if (mime.hasFormat(kPlainUtf8) || mime.hasFormat(kPlain)) {
        // The form that names its charset wins when both are offered.
        const QByteArray bytes = mime.hasFormat(kPlainUtf8) ? mime.data(kPlainUtf8) : mime.data(kPlain);
        if (auto text = validUtf8(bytes); text && !text->empty()) payload.texts.push_back(std::move(*text));
        return payload;
    }
    if (mime.hasFormat(kMozURL)) {
        const QString line = mozURLFirstLine(mime.data(kMozURL));
        // Strict mode repairs nothing: a malformed line becomes an invalid URL, which addURL()
        // drops.
        if (!line.isEmpty()) addURL(payload, QUrl(line, QUrl::StrictMode));
    }
    return payload;
}

DropOverlayTexts dropOverlayTexts(zanth::ZanthLanguage language) {
    return {zanth::zanthText("Drop Links, Playlists, .webloc, or .txt Files",
                             "Bağlantı, Playlist, .webloc veya .txt Dosyası Bırakın", language),
            zanth::zanthText("Single links download right away \u2022 Multiple links open the Bulk Grabber",
                             "Tek bağlantılar anında başlar \u2022 Çoklu bağlantılar Toplu Link Yakalayıcı'da açılır",
                             language)};
}

// --- Overlay --------------------------------------------------------------------------------------

namespace {

class DropCard : public QWidget {
public:
    DropCard(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF box = QRectF(rect());
        // The glass fill sits on a solid ground: the window's texts must not show through the card
        // and read as the card's own, running over its edge.
        zanth::zanthFillShape(p, box, 18, QColor(14, 22, 30));
        zanth::zanthFillShape(p, box, 18, ZanthGlassTokens::surface2());
        QPen pen(accent_, 2);
        pen.setDashPattern({4, 3});  // 8 and 6 px at a 2 px pen
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Half of the 2 px pen falls outside the path, so the path moves in by 1 px to keep the
        // dashes from being clipped. The radius shrinks with it, from 18 to 17.
        p.drawPath(zanth::zanthContinuousRoundedRect(box.adjusted(1, 1, -1, -1), 17));
    }

private:
    QColor accent_;
};

}  // namespace

DropTargetOverlay::DropTargetOverlay(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    card_ = new DropCard(accent_, this);
    auto* column = new QVBoxLayout(card_);
    // fitCard() counts these side margins in its own inset, so the two must change together.
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(12);
    column->addWidget(new WorkspaceSymbolView("arrow.down.doc.fill", 40, accent_, card_), 0, Qt::AlignHCenter);
    title_ = zanth::zanthPlainLabel("", zanth::zanthFont(17, QFont::Bold, zanth::ZanthFontDesign::rounded),
                                    ZanthGlassTokens::textPrimary(), card_);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    hint_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::callout),
                                   ZanthGlassTokens::textSecondary(), card_);
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(hint_);
    // Equal stretches above and below keep the card in the vertical middle.
    outer->addStretch(1);
    outer->addWidget(card_, 0, Qt::AlignCenter);
    outer->addStretch(1);
}

void DropTargetOverlay::setTexts(const QString& title, const QString& hint) {
    title_->setText(title);
    hint_->setText(hint);
    // New texts do not resize the overlay, so resizeEvent() would not fit the card to them.
    fitCard();
}

void DropTargetOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCard();
}

// As wide as its longer text on one line, within the window; as tall as the wrapped texts need.
void DropTargetOverlay::fitCard() {
    const int inset = 2 * 28;
    const int natural = std::max(title_->fontMetrics().horizontalAdvance(title_->text()),
                                 hint_->fontMetrics().horizontalAdvance(hint_->text())) +
                        4 + inset;
    // The 48 is the outer layout's two 24 px margins. With a longer text of 400 px, natural is
    // 460: an 800 px overlay gives a 460 px card, a 400 px one gives 352 and the text wraps. The
    // floor of 96 px keeps the width positive in a tiny window.
    const int width = std::max(inset + 40, std::min(natural, this->width() - 48));
    // The height must be asked for at the final width, since the labels wrap.
    card_->setFixedSize(width, card_->layout()->heightForWidth(width));
}

QString DropTargetOverlay::title() const { return title_->text(); }

void DropTargetOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 140));
}

}  // namespace fetchwell
