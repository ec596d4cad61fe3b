/*
 * A window-modal feedback form that keeps what it shows in state_. build() creates the widgets
 * once; the text fields write into state_ as the user types, while the other actions change state_
 * and call refresh(), which copies it back to the widgets. Screenshots come from the clipboard or
 * from disk and pass the count and size limits before they enter state_. Sending works on a copy
 * of the input in a pool thread and comes back to the main thread in finishSubmit(), where a
 * receipt replaces the form or an error appears in it.
 */
#include "kit-ui/feedback/ZanthFeedbackSheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <utility>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QScrollArea>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit-ui/design/ZanthBrandMark.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLanguageControls.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit-ui/emblems/ZanthAppIdentity.h"
#include "kit-ui/feedback/ZanthFeedbackPasteboard.h"
#include "kit/cloud/ZanthFeedbackService.h"
#include "kit/localization/ZanthText.h"
#include "kit/net/HTTPClient.h"
#include "kit/platform/UniqueFd.h"

namespace zanth {

namespace {

// Holds the symbol at both densities, so QIcon can pick the one that suits the screen.
QIcon sheetSymbolIcon(std::string_view symbol, int size, const QColor& tint) {
    QIcon icon;
    for (double ratio : {1.0, 2.0}) icon.addPixmap(QPixmap::fromImage(ZanthSymbols::image(symbol, size, tint, ratio)));
    return icon;
}

QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    auto* label = new QLabel(text, parent);
    // Every text here may come from a user or a server: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The pixmap is rendered at ratio 2 whatever the screen, while the label keeps the logical size.
QLabel* symbolLabel(std::string_view symbol, int size, const QColor& tint) {
    auto* label = new QLabel;
    label->setPixmap(QPixmap::fromImage(ZanthSymbols::image(symbol, size, tint, 2.0)));
    label->setFixedSize(size, size);
    return label;
}

QFont caption2(QFont::Weight weight = QFont::Normal, ZanthFontDesign design = ZanthFontDesign::standard) {
    return zanthFont(9, weight, design);
}

// A rounded rectangle behind its children, with an optional 1-point border inside it.
class RoundedPanel : public QWidget {
public:
    RoundedPanel(double radius, QColor fill, QColor border = {}, QWidget* parent = nullptr)
        : QWidget(parent), radius_(radius), fill_(std::move(fill)), border_(std::move(border)) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        zanthFillShape(p, rect(), radius_, fill_);
        // A default QColor is invalid, which is how callers such as the error line and the
        // reference pill ask for no border.
        if (border_.isValid()) zanthStrokeInside(p, rect(), radius_, border_);
    }

private:
    double radius_;
    QColor fill_;
    QColor border_;
};

// Dark text on a light accent (the cyan and amber palettes), white on a deep one.
QColor labelOn(const QColor& accent) {
    // The Rec. 709 luminance weights, applied to the colour components as they are. Pure green
    // gives 0.7152 and gets dark text; pure blue gives 0.0722 and gets the light one.
    const double luminance = 0.2126 * accent.redF() + 0.7152 * accent.greenF() + 0.0722 * accent.blueF();
    return luminance > 0.5 ? QColor::fromRgbF(0, 0, 0, 0.88f) : ZanthGlassTokens::textPrimary();
}

// The filled, tinted button of the sheet's main actions (Send, Done).
class AccentButtonStyle : public ZanthButtonStyle {
public:
    explicit AccentButtonStyle(const QColor& accent)
        : ZanthButtonStyle(Recipe{zanthFont(ZanthTextStyle::callout, QFont::DemiBold), 14, 7, 7, labelOn(accent),
                                  accent, accent.darker(125), QColor(), 1.0, 0.85, 0}) {}

    static void apply(QAbstractButton* button, const QColor& accent) {
        // One style per accent colour, shared by its buttons. QWidget::setStyle does not take
        // ownership, so the application owns the style. The QPointer turns null once the style is
        // deleted, and the next call then makes a new one instead of using a dead pointer. The
        // table has no lock, so this belongs to the main thread.
        static QHash<QRgb, QPointer<AccentButtonStyle>> shared;
        auto& slot = shared[accent.rgba()];
        if (!slot) {
            slot = new AccentButtonStyle(accent);
            slot->setParent(QCoreApplication::instance());  // goes before Qt tears down
        }
        button->setStyle(slot);
    }
};

// One tile of the kind grid.
class KindTile : public QAbstractButton {
public:
    KindTile(ZanthFeedbackKind kind, QString title, QColor accent, QWidget* parent = nullptr)
        : QAbstractButton(parent), kind_(kind), accent_(std::move(accent)) {
        setText(title);
        setCheckable(true);
        // Exclusivity comes from refresh(), which sets each tile's check from state_.kind.
        // Clicking the selected tile first unchecks it, as with any checkable button, and the
        // refresh that follows checks it again.
        setAutoExclusive(false);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Lets the layout make a tile narrower than its text; paintEvent then elides the title.
        setMinimumWidth(10);
        setAccessibleName(title);
    }
    // Left margin, symbol, gap, text and right margin: a title 60 wide and 15 high asks for 101 by
    // 31. The text is measured in the weight of a selected tile, so selecting one does not change
    // the size it asks for.
    QSize sizeHint() const override {
        const QFontMetrics fm(zanthFont(ZanthTextStyle::caption, QFont::DemiBold));
        return {10 + 13 + 8 + fm.horizontalAdvance(text()) + 10, 8 + std::max(13, fm.height()) + 8};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const bool selected = isChecked();
        if (isDown()) p.setOpacity(0.85);
        zanthFillShape(p, rect(), 10, selected ? ZanthGlassTokens::surface3() : ZanthGlassTokens::surface1());
        zanthStrokeInside(p, rect(), 10, selected ? zanthWithOpacity(accent_, 0.85) : ZanthGlassTokens::borderSubtle());
        // Custom painting is not mirrored by the layout, so both positions are worked out for each
        // direction. At width 200 the symbol starts at 10 and the text runs from 31 to 190; right
        // to left, the text runs from 10 to 169 and the symbol starts at 177.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const int symbolX = rtl ? width() - 10 - 13 : 10;
        const QImage symbol =
            ZanthSymbols::image(feedbackKindSymbolName(kind_), 13,
                                selected ? accent_ : ZanthGlassTokens::textSecondary(), devicePixelRatioF());
        p.drawImage(QRectF(symbolX, (height() - 13) / 2.0, 13, 13), symbol);
        const QFont font = zanthFont(ZanthTextStyle::caption, selected ? QFont::DemiBold : QFont::Medium);
        p.setFont(font);
        p.setPen(Qt::white);
        const QRect textRect = rtl ? QRect(10, 0, width() - 10 - 13 - 8 - 10, height())
                                   : QRect(10 + 13 + 8, 0, width() - 10 - 13 - 8 - 10, height());
        const QString shown = QFontMetrics(font).elidedText(text(), Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading, shown);
    }

private:
    ZanthFeedbackKind kind_;
    QColor accent_;
};

// A labelled field: the label over the control.
QWidget* labelled(const QString& label, QWidget* control) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(
        makeLabel(label, zanthFont(ZanthTextStyle::caption, QFont::DemiBold), ZanthGlassTokens::textSecondary()));
    column->addWidget(control);
    return box;
}

QPushButton* glassButton(const QString& text, std::string_view symbol) {
    // The doubled "&" is drawn as one instead of marking a mnemonic; the accessible name below
    // keeps the text as it was given.
    auto* button = new QPushButton(QString(text).replace("&", "&&"));
    ZanthGlassButtonStyle::apply(button, false);
    button->setIcon(sheetSymbolIcon(symbol, 13, ZanthGlassTokens::textPrimary()));
    button->setIconSize(QSize(13, 13));
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    return button;
}

// The image decoded from `bytes`, filling `size` and cropped to it with rounded corners; null
// when the bytes are no image Qt reads.
QPixmap thumbnail(const std::string& bytes, QSize size, double radius, double ratio) {
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) return {};
    // Works in device pixels: 112 by 68 at ratio 2 is 224 by 136. A 1600 by 800 image is then
    // scaled to 272 by 136, and drawing it at x = (224 - 272) / 2 = -24 cuts 24 pixels from each
    // side.
    const QSize device = size * ratio;
    const QImage scaled = image.scaled(device, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage out(device, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setClipPath(zanthContinuousRoundedRect(QRectF(QPointF(0, 0), QSizeF(device)), radius * ratio));
    p.drawImage(QPointF((device.width() - scaled.width()) / 2.0, (device.height() - scaled.height()) / 2.0), scaled);
    // The painter has to finish with the image before the image is changed and converted.
    p.end();
    // Set only after painting, because the clip and the offsets above count device pixels. From
    // here on the 224 by 136 image measures 112 by 68.
    out.setDevicePixelRatio(ratio);
    return QPixmap::fromImage(out);
}

// Goes by the file's name alone, never by its content: "SHOT.JPG" loses the dot, is lowered to
// "jpg" and gives image/jpeg. A missing or unlisted extension counts as PNG. Only A to Z are
// lowered, so the locale has no influence.
std::string mimeTypeForExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "webp") return "image/webp";
    if (ext == "gif") return "image/gif";
    return "image/png";
}

// skipped stands for a file that cannot be read, is not a regular file or is empty, and is passed
// over without a word; tooLarge is reported to the user.
enum class FileRead { ok, skipped, tooLarge };

// Looks at the file's size before reading, and reads no more than one byte past the limit: a
// huge file is refused without being read, and a file that grew since is caught by the count.
FileRead readScreenshotFile(const std::filesystem::path& path, std::string& out) {
    // O_NONBLOCK keeps the open from waiting on a pipe that has no writer, O_NOCTTY keeps a
    // terminal device from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return FileRead::skipped;
    struct stat info {};
    // Asks the open descriptor rather than the path, so the file that is checked is the one that
    // is read, even if the path is replaced in between.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileRead::skipped;
    if (info.st_size == 0) return FileRead::skipped;
    if (static_cast<std::uint64_t>(info.st_size) > ZanthFeedbackService::maxScreenshotBytes) return FileRead::tooLarge;
    out.assign(ZanthFeedbackSheet::maxFileBytesRead, '\0');
    std::size_t total = 0;
    // One read may return fewer bytes than asked for, so the loop goes on until the end of the
    // file or a full buffer. The buffer's size is what caps the read.
    while (total < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + total, out.size() - total);
        if (n < 0) {
            // A signal came before any byte was read: try again at the same offset.
            if (errno == EINTR) continue;
            return FileRead::skipped;
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    out.resize(total);
    if (total == 0) return FileRead::skipped;
    if (total > ZanthFeedbackService::maxScreenshotBytes) return FileRead::tooLarge;
    return FileRead::ok;
}

}  // namespace

ZanthFeedbackSheet::ZanthFeedbackSheet(std::string appName, ZanthAppVersion version, ZanthProductPalette palette,
                                       ZanthLanguage language, std::optional<std::string> baseURL,
                                       std::function<void()> onClose, QWidget* parent)
    : QDialog(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      palette_(palette),
      language_(language),
      baseURL_(std::move(baseURL)),
      onClose_(std::move(onClose)) {
    setWindowModality(Qt::WindowModal);
    setMinimumSize(560, 540);
    setLayoutDirection(zanthInterfaceLayoutDirection(language_));
    setPalette(zanthGlassPalette(palette_));
    setWindowTitle(words("Feedback", "Geri Bildirim"));
    // The default picker, which setFileChooser() can replace. Nullopt means the user cancelled,
    // and the screenshots then stay as they are. exec() runs its own event loop, so the call
    // returns only when the dialog closes.
    chooser_ = [this](QWidget* parentWidget) -> std::optional<std::vector<std::filesystem::path>> {
        QFileDialog dialog(parentWidget, words("Choose Image…", "Görsel Seç…"));
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        // Both cases are listed, so a filter that matches by case still offers SHOT.PNG.
        dialog.setNameFilter(words("Images", "Görseller") +
                             " (*.png *.PNG *.jpg *.JPG *.jpeg *.JPEG *.webp *.WEBP *.gif *.GIF)");
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        std::vector<std::filesystem::path> files;
        for (const QString& file : dialog.selectedFiles()) files.emplace_back(file.toStdString());
        return files;
    };
    // build() has to come first, since refresh() writes through the widget pointers it sets
    // without testing them. It also needs onClose_ in place already, because that decides whether
    // the Close and Done buttons exist.
    build();
    refresh();
}

ZanthFeedbackSheet::~ZanthFeedbackSheet() = default;

// Picks the text when it is called, so labels made in build() keep the language the sheet was
// constructed with.
QString ZanthFeedbackSheet::words(const char* en, const char* trText) const {
    return QString::fromStdString(zanthText(en, trText, language_));
}

void ZanthFeedbackSheet::setFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

// The enum's value is the index, so each kind needs a value inside kindTiles_ and a place in
// allFeedbackKinds(), from which buildComposer() fills the array.
QAbstractButton* ZanthFeedbackSheet::kindTile(ZanthFeedbackKind kind) const {
    return kindTiles_[static_cast<std::size_t>(kind)];
}

QWidget* ZanthFeedbackSheet::receiptCard() const { return receiptCard_; }

// The pointers hold only until the next refresh(), which deletes the tiles and makes new ones.
std::vector<QWidget*> ZanthFeedbackSheet::screenshotTiles() const { return tiles_; }

void ZanthFeedbackSheet::paintEvent(QPaintEvent*) {
    QPainter p(this);
    ZanthGroundBackground::paintGround(p, rect(), palette_, layoutDirection());
}

// QDialog::reject() is not called, so the sheet does not hide itself: what closing means is up to
// the host's callback. The window's own close button comes through here too, by way of QDialog's
// close event.
void ZanthFeedbackSheet::reject() {
    // Escape closes only when the host gave a way to close.
    if (onClose_) onClose_();
}

// Stacks the header, the form and the receipt in one scrolling column. Form and receipt are both
// built now, and refresh() decides which of them shows. The stretch at the end takes up spare
// height, so the cards stay at the top.
void ZanthFeedbackSheet::build() {
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(buildHeader());
    composer_ = buildComposer();
    column->addWidget(composer_);
    column->addWidget(buildReceipt());
    column->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on: the ground shows through
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(scroll);
}

QWidget* ZanthFeedbackSheet::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // An application name without an identity of its own falls back to the mark of the running
    // application.
    const auto identity = ZanthAppIdentity::resolve(appName_);
    auto* mark =
        new ZanthBrandMark(28, identity ? ZanthBrandMarkStyle::app(*identity) : ZanthBrandMarkStyle::currentApp());
    row->addWidget(mark, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = makeLabel(words("We continuously improve our programs by listening to you",
                                  "Sizi dinleyerek programlarımızı sürekli geliştiriyoruz"),
                            zanthFont(16, QFont::Bold), Qt::white);
    title->setWordWrap(true);
    const QString app = QString::fromStdString(appName_);
    auto* subtitle = makeLabel(
        QString::fromStdString(zanthText(
            "Spotted a bug in " + appName_ +
                ", have a feature wish, or a new app idea? Share your email and an optional screenshot.",
            appName_ + " içinde bir hata mı fark ettiniz, bir özellik isteğiniz ya da yeni bir program fikriniz mi "
                       "var? E-postanızı ve isterseniz bir ekran görüntüsü paylaşın.",
            language_)),
        zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    subtitle->setWordWrap(true);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);
    if (onClose_) {
        auto* close = new QToolButton;
        close->setAutoRaise(true);
        close->setIcon(sheetSymbolIcon("xmark.circle.fill", 18, ZanthGlassTokens::textSecondary()));
        close->setIconSize(QSize(18, 18));
        close->setCursor(Qt::PointingHandCursor);
        close->setAccessibleName(words("Close", "Kapat"));
        close->setStyleSheet("QToolButton { border: none; background: transparent; }");
        // No test for an empty callback: the button is created only when the host supplied one.
        connect(close, &QToolButton::clicked, this, [this] { onClose_(); });
        close_ = close;
        row->addWidget(close, 0, Qt::AlignTop);
    }
    return header;
}

// Lays out the kind, text and screenshot cards, then the error line and the footer. It sets most
// of the pointers refresh() relies on and connects each control, so a widget added here that shows
// state also needs a line in refresh().
QWidget* ZanthFeedbackSheet::buildComposer() {
    const QColor accent = accentColor(palette_);
    auto* form = new QWidget;
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    const QFont labelFont = zanthFont(ZanthTextStyle::caption, QFont::DemiBold);

    // Kind card.
    auto* kinds = new QWidget;
    auto* kindColumn = new QVBoxLayout(kinds);
    kindColumn->setContentsMargins(0, 0, 0, 0);
    kindColumn->setSpacing(10);
    kindColumn->addWidget(
        makeLabel(words("What is this about?", "Bu ne hakkında?"), labelFont, ZanthGlassTokens::textSecondary()));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    int index = 0;
    for (ZanthFeedbackKind kind : allFeedbackKinds()) {
        auto* tile = new KindTile(kind, QString::fromStdString(feedbackKindTitle(kind, language_)), accent);
        // setChecked() does not emit clicked, so refresh() can set the checks without coming back
        // into chooseKind().
        connect(tile, &QAbstractButton::clicked, this, [this, kind] { chooseKind(kind); });
        kindTiles_[static_cast<std::size_t>(kind)] = tile;
        // Fills two columns row by row: index 3 lands in row 1, column 1.
        grid->addWidget(tile, index / 2, index % 2);
        ++index;
    }
    kindColumn->addLayout(grid);
    column->addWidget(new ZanthGlassCard(14, 14, kinds));

    // Text card.
    auto* texts = new QWidget;
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(12);
    email_ = new QLineEdit;
    email_->setPlaceholderText(words("you@example.com", "siz@ornek.com"));
    name_ = new QLineEdit;
    name_->setPlaceholderText(words("Optional", "İsteğe bağlı"));
    subject_ = new QLineEdit;
    subject_->setPlaceholderText(words("Summarize in one line…", "Tek satırda özetleyin…"));
    for (QLineEdit* field : {email_, name_, subject_}) zanthGlassInputField(field);
    auto* pair = new QHBoxLayout;
    pair->setSpacing(10);
    pair->addWidget(labelled(words("Your Email *", "E-postanız *"), email_), 1);
    pair->addWidget(labelled(words("Name (optional)", "Adınız (isteğe bağlı)"), name_), 1);
    textColumn->addLayout(pair);
    textColumn->addWidget(labelled(words("Short Title *", "Kısa Başlık *"), subject_));
    // The panel draws the field's rounded background and border; the editor inside has no frame
    // and a transparent ground, so they show through.
    auto* editorPanel = new RoundedPanel(8, ZanthGlassTokens::surface1(), ZanthGlassTokens::borderSubtle());
    auto* editorLayout = new QVBoxLayout(editorPanel);
    editorLayout->setContentsMargins(6, 6, 6, 6);
    message_ = new QPlainTextEdit;
    message_->setFrameShape(QFrame::NoFrame);
    message_->setFont(zanthFont(13));
    message_->viewport()->setAutoFillBackground(false);
    message_->setStyleSheet("QPlainTextEdit { background: transparent; }");
    QPalette editorPalette = message_->palette();
    editorPalette.setColor(QPalette::Text, ZanthGlassTokens::textPrimary());
    message_->setPalette(editorPalette);
    // Tab moves on to the next control instead of entering a tab character, so the keyboard can
    // leave the editor.
    message_->setTabChangesFocus(true);
    editorLayout->addWidget(message_);
    editorPanel->setMinimumHeight(105);
    // Room for a few paragraphs; the editor scrolls beyond, and the cards below stay in view.
    editorPanel->setMaximumHeight(170);
    textColumn->addWidget(labelled(words("Details *", "Ayrıntılar *"), editorPanel));
    column->addWidget(new ZanthGlassCard(14, 14, texts));
    // The text fields feed state_ in one direction only: typing calls no refresh(), and refresh()
    // never writes to the fields. Clearing a field in code also emits textChanged, which
    // sendAnotherNote() relies on.
    connect(email_, &QLineEdit::textChanged, this, [this](const QString& t) { state_.email = t.toStdString(); });
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& t) { state_.senderName = t.toStdString(); });
    connect(subject_, &QLineEdit::textChanged, this, [this](const QString& t) { state_.subject = t.toStdString(); });
    connect(message_, &QPlainTextEdit::textChanged, this,
            [this] { state_.message = message_->toPlainText().toStdString(); });

    // Screenshot card.
    auto* shots = new QWidget;
    auto* shotColumn = new QVBoxLayout(shots);
    shotColumn->setContentsMargins(0, 0, 0, 0);
    shotColumn->setSpacing(10);
    auto* shotHeader = new QHBoxLayout;
    shotHeader->setSpacing(6);
    shotHeader->addWidget(symbolLabel("photo.on.rectangle.angled", 12, Qt::white));
    // The 5 is written into both texts, while the checks use maxScreenshots; a change of the limit
    // has to reach both.
    auto* shotTitle = makeLabel(
        words("Screenshots (optional, up to 5)", "Ekran görüntüleri (isteğe bağlı, en fazla 5)"), labelFont, Qt::white);
    shotTitle->setWordWrap(true);
    shotHeader->addWidget(shotTitle, 1);
    paste_ = glassButton(words("Paste Clipboard", "Panodan Yapıştır"), "doc.on.clipboard");
    choose_ = glassButton(words("Choose Image…", "Görsel Seç…"), "plus.circle");
    shotHeader->addWidget(paste_);
    shotHeader->addWidget(choose_);
    shotColumn->addLayout(shotHeader);
    hint_ = makeLabel({}, caption2(), ZanthGlassTokens::textSecondary());
    hint_->setWordWrap(true);
    shotColumn->addWidget(hint_);
    auto* tilesScroll = new QScrollArea;
    tilesScroll->setFrameShape(QFrame::NoFrame);
    tilesScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tilesScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tilesScroll->setWidgetResizable(true);
    tilesScroll->viewport()->setAutoFillBackground(false);
    auto* tilesContent = new QWidget;
    tilesContent->setAutoFillBackground(false);
    tilesRow_ = new QHBoxLayout(tilesContent);
    tilesRow_->setContentsMargins(0, 0, 0, 0);
    tilesRow_->setSpacing(10);
    // Tiles are inserted in front of this stretch, which keeps them together at the leading edge.
    tilesRow_->addStretch(1);
    tilesScroll->setWidget(tilesContent);
    tilesContent->setAutoFillBackground(false);  // setWidget turned it on: the card shows through
    // The height of one tile, 100 in all: margin 6, thumbnail 68, spacing 4, the row with size and
    // remove button 16, margin 6.
    tilesScroll->setFixedHeight(6 + 68 + 4 + 16 + 6);
    tilesArea_ = tilesScroll;
    shotColumn->addWidget(tilesScroll);
    column->addWidget(new ZanthGlassCard(14, 14, shots));
    connect(paste_, &QPushButton::clicked, this, [this] { pasteFromClipboard(); });
    connect(choose_, &QPushButton::clicked, this, [this] { pickScreenshotsFromDisk(); });

    // Error line.
    errorLine_ = new RoundedPanel(10, zanthWithOpacity(ZanthGlassTokens::danger(), 0.22));
    auto* errorRow = new QHBoxLayout(errorLine_);
    errorRow->setContentsMargins(10, 10, 10, 10);
    errorRow->setSpacing(8);
    errorRow->addWidget(symbolLabel("exclamationmark.triangle.fill", 13, ZanthGlassTokens::warning()), 0, Qt::AlignTop);
    errorText_ = makeLabel({}, zanthFont(ZanthTextStyle::caption), Qt::white);
    errorText_->setWordWrap(true);
    // Selectable, so the user can copy the message.
    errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorRow->addWidget(errorText_, 1);
    column->addWidget(errorLine_);

    // Footer.
    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    browser_ = glassButton(words("Open in Browser", "Tarayıcıda Aç"), "safari");
    connect(browser_, &QPushButton::clicked, this, [this] { openInBrowser(); });
    footer->addWidget(browser_);
    footer->addStretch(1);
    auto* versionText = makeLabel(QString::fromStdString(appName_ + " v" + version_.shortVersion),
                                  caption2(QFont::Normal, ZanthFontDesign::monospaced), ZanthGlassTokens::textMuted());
    footer->addWidget(versionText);
    send_ = new QPushButton;
    AccentButtonStyle::apply(send_, accent);
    send_->setCursor(Qt::PointingHandCursor);
    send_->setDefault(false);
    send_->setAutoDefault(false);
    connect(send_, &QPushButton::clicked, this, [this] { submitFeedback(); });
    footer->addWidget(send_);
    column->addLayout(footer);
    return form;
}

// Push buttons in a QDialog are auto-default unless told otherwise, and Return would then press
// one of them. This clears both flags on every push button below the sheet each time it is shown,
// before QDialog does its own work.
void ZanthFeedbackSheet::showEvent(QShowEvent* event) {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setDefault(false);
        button->setAutoDefault(false);
    }
    QDialog::showEvent(event);
}

// Swallows a Return or Enter that reaches the sheet, so QDialog cannot turn it into a button
// press. The message editor handles its own Return first and still gets its line breaks. Other
// keys go on to QDialog, which answers Escape with reject().
void ZanthFeedbackSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Builds the receipt with empty labels at the start; refresh() fills them in once state_ holds a
// receipt.
QWidget* ZanthFeedbackSheet::buildReceipt() {
    const QColor accent = accentColor(palette_);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(symbolLabel("checkmark.seal.fill", 22, ZanthGlassTokens::success()));
    titleRow->addWidget(makeLabel(words("Thank you for sharing!", "Paylaştığınız için teşekkürler!"),
                                  zanthFont(ZanthTextStyle::headline), Qt::white),
                        1);
    column->addLayout(titleRow);
    receiptMessage_ = makeLabel({}, zanthFont(ZanthTextStyle::callout), ZanthGlassTokens::textSecondary());
    receiptMessage_->setWordWrap(true);
    receiptMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(receiptMessage_);
    auto* referenceRow = new QHBoxLayout;
    referenceRow->setSpacing(10);
    auto* pill = new RoundedPanel(8, ZanthGlassTokens::surface2());
    auto* pillLayout = new QHBoxLayout(pill);
    pillLayout->setContentsMargins(10, 5, 10, 5);
    reference_ = makeLabel(
        {}, zanthFont(textStyleMetrics(ZanthTextStyle::caption).pixelSize, QFont::Bold, ZanthFontDesign::monospaced),
        Qt::white);
    reference_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pillLayout->addWidget(reference_);
    referenceRow->addWidget(pill);
    // A drawn camera rather than the emoji: desktops without an emoji font show a box for it.
    auto* attachmentsBox = new QWidget;
    // The icon and the count share one box, so refresh() can hide the pair through the label's
    // parent when nothing was attached.
    auto* attachmentsRow = new QHBoxLayout(attachmentsBox);
    attachmentsRow->setContentsMargins(0, 0, 0, 0);
    attachmentsRow->setSpacing(4);
    attachmentsRow->addWidget(symbolLabel("photo.on.rectangle.angled", 12, ZanthGlassTokens::textSecondary()));
    attachments_ = makeLabel({}, zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
    attachmentsRow->addWidget(attachments_);
    referenceRow->addWidget(attachmentsBox);
    referenceRow->addStretch(1);
    column->addLayout(referenceRow);
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 4, 0, 0);
    another_ = new QPushButton(words("Send Another Note", "Yeni Not Gönder"));
    ZanthGlassButtonStyle::apply(another_, false);
    connect(another_, &QPushButton::clicked, this, [this] { sendAnotherNote(); });
    actions->addWidget(another_);
    actions->addStretch(1);
    // As with the header's close button, Done exists only when there is a callback for it to call.
    if (onClose_) {
        done_ = new QPushButton(words("Done", "Tamam"));
        AccentButtonStyle::apply(done_, accent);
        done_->setAutoDefault(false);
        connect(done_, &QPushButton::clicked, this, [this] { onClose_(); });
        actions->addWidget(done_);
    }
    column->addLayout(actions);
    receiptCard_ = new ZanthGlassCard(20, 14, body);
    return receiptCard_;
}

// Copies state_ into the widgets and changes nothing in state_, so it can run after any change and
// as often as needed. Actions that alter state_ must call it, or the sheet goes on showing the old
// values.
void ZanthFeedbackSheet::refresh() {
    for (ZanthFeedbackKind kind : allFeedbackKinds()) {
        auto* tile = kindTile(kind);
        tile->setChecked(kind == state_.kind);
        tile->update();
    }
    hint_->setVisible(state_.statusHint.has_value());
    hint_->setText(QString::fromStdString(state_.statusHint.value_or("")));
    errorLine_->setVisible(state_.errorMessage.has_value());
    errorText_->setText(QString::fromStdString(state_.errorMessage.value_or("")));
    send_->setEnabled(!state_.isSubmitting);
    send_->setText(state_.isSubmitting ? words("Sending…", "Gönderiliyor…")
                                       : words("Send Feedback", "Geri Bildirim Gönder"));
    // While sending, a small turning arc stands before the text; otherwise the text is alone.
    ZanthBusyIndicator::setButtonBusy(send_, state_.isSubmitting, labelOn(accentColor(palette_)), 12);
    send_->setIconSize(QSize(12, 12));
    if (!state_.isSubmitting) send_->setIcon(QIcon());
    refreshScreenshots();
    // Either the form or the receipt shows, never both. The form is only hidden, so the email and
    // name typed in it are still there for another note.
    composer_->setVisible(!state_.receipt);
    receiptCard_->setVisible(state_.receipt.has_value());
    if (state_.receipt) {
        receiptMessage_->setText(QString::fromStdString(state_.receipt->message));
        reference_->setText(words("Reference", "Referans") + ": " +
                            QString::fromStdString(state_.receipt->referenceCode));
        attachments_->parentWidget()->setVisible(state_.receipt->attachmentsCount >= 1);
        attachments_->setText(QString::number(state_.receipt->attachmentsCount));
    }
}

// Throws the whole strip away and builds it anew from state_.screenshots. A deleted tile leaves
// tilesRow_ by itself, so only the stretch remains there before the new ones go in. The deletion
// is immediate, so this must not run inside a click handler of one of the tiles.
void ZanthFeedbackSheet::refreshScreenshots() {
    for (QWidget* tile : tiles_) delete tile;
    tiles_.clear();
    tilesArea_->setVisible(!state_.screenshots.empty());
    int at = 0;
    for (const auto& shot : state_.screenshots) {
        auto* tile = new RoundedPanel(10, ZanthGlassTokens::surface1());
        tile->setFixedWidth(124);
        auto* tileColumn = new QVBoxLayout(tile);
        tileColumn->setContentsMargins(6, 6, 6, 6);
        tileColumn->setSpacing(4);
        // 112 is the tile's width of 124 less its two margins of 6. Bytes Qt cannot decode give a
        // null pixmap, and the tile then has only the size and the remove button.
        const QPixmap image = thumbnail(shot.data, QSize(112, 68), 8, 2.0);
        if (!image.isNull()) {
            auto* picture = new QLabel;
            picture->setObjectName("thumbnail");
            picture->setPixmap(image);
            picture->setFixedSize(112, 68);
            tileColumn->addWidget(picture);
        }
        auto* row = new QHBoxLayout;
        row->setSpacing(4);
        row->addWidget(makeLabel(QString::fromStdString(shot.formattedSize()),
                                 caption2(QFont::Normal, ZanthFontDesign::monospaced), ZanthGlassTokens::textMuted()));
        row->addStretch(1);
        auto* remove = new QToolButton;
        remove->setObjectName("remove");
        remove->setAutoRaise(true);
        remove->setIcon(sheetSymbolIcon("xmark.circle.fill", 12, ZanthGlassTokens::danger()));
        remove->setIconSize(QSize(12, 12));
        remove->setCursor(Qt::PointingHandCursor);
        remove->setAccessibleName(words("Remove", "Kaldır"));
        remove->setStyleSheet("QToolButton { border: none; background: transparent; }");
        // The handler keeps a copy of the id, since a position or a reference would no longer fit
        // once another screenshot is removed.
        const ZanthUUID id = shot.id;
        connect(remove, &QToolButton::clicked, this, [this, id] { removeScreenshot(id); });
        row->addWidget(remove);
        tileColumn->addLayout(row);
        tileColumn->addStretch(1);
        // Goes in front of the stretch: two screenshots take positions 0 and 1, and the stretch
        // ends up at 2.
        tilesRow_->insertWidget(at++, tile);
        tiles_.push_back(tile);
    }
}

void ZanthFeedbackSheet::chooseKind(ZanthFeedbackKind kind) {
    state_.kind = kind;
    refresh();
}

void ZanthFeedbackSheet::removeScreenshot(const ZanthUUID& id) {
    // The screenshot leaves state_ at once, so the count limit and a send already see the change
    // while the tile waits for the queued refresh. That call is tied to this sheet and is dropped
    // if the sheet is destroyed first.
    std::erase_if(state_.screenshots, [&](const ZanthFeedbackScreenshot& s) { return s.id == id; });
    // The tile whose button was pressed is still handling the click: go once it has returned.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

void ZanthFeedbackSheet::pasteFromClipboard() {
    state_.errorMessage.reset();
    // Tested before the clipboard is read, so a full list costs no decoding.
    if (state_.screenshots.size() >= static_cast<std::size_t>(ZanthFeedbackService::maxScreenshots)) {
        state_.errorMessage =
            ZanthFeedbackError::tooManyScreenshots(ZanthFeedbackService::maxScreenshots).errorDescription();
        refresh();
        return;
    }
    auto shot = readScreenshotFromPasteboard();
    if (!shot) {
        state_.statusHint =
            words("No image found on the clipboard right now. Take a screenshot first, then click Paste.",
                  "Panoda şu an bir görsel yok. Önce bir ekran görüntüsü alın, sonra Yapıştır'a tıklayın.")
                .toStdString();
    } else if (shot->data.size() > ZanthFeedbackService::maxScreenshotBytes) {
        // The 5 is passed by itself and not derived from maxScreenshotBytes, so a new limit has to
        // be entered here and in pickScreenshotsFromDisk() as well.
        state_.errorMessage = ZanthFeedbackError::screenshotTooLarge(5).errorDescription();
    } else {
        state_.screenshots.push_back(std::move(*shot));
        state_.statusHint =
            words("Screenshot pasted from clipboard.", "Ekran görüntüsü panodan yapıştırıldı.").toStdString();
    }
    refresh();
}

void ZanthFeedbackSheet::pickScreenshotsFromDisk() {
    state_.errorMessage.reset();
    // Takes the old error off the screen before the picker opens, because a cancelled choice
    // returns below without another refresh.
    refresh();
    // An empty chooser function counts as a cancelled choice.
    auto files = chooser_ ? chooser_(this) : std::nullopt;
    if (!files) return;
    for (const auto& file : *files) {
        // Tested again for each file. With a limit of 5, three screenshots held and four files
        // chosen, two are added; the third sets the error and ends the loop, and the two stay.
        if (state_.screenshots.size() >= static_cast<std::size_t>(ZanthFeedbackService::maxScreenshots)) {
            state_.errorMessage =
                ZanthFeedbackError::tooManyScreenshots(ZanthFeedbackService::maxScreenshots).errorDescription();
            break;
        }
        std::string bytes;
        // continue goes on to the next file, while break leaves only the switch, so just a file
        // read in full reaches the lines below. A file that is too large sets the error but does
        // not stop the others from being added.
        switch (readScreenshotFile(file, bytes)) {
            case FileRead::skipped: continue;
            case FileRead::tooLarge:
                state_.errorMessage = ZanthFeedbackError::screenshotTooLarge(5).errorDescription();
                continue;
            case FileRead::ok: break;
        }
        ZanthFeedbackScreenshot shot;
        shot.filename = file.filename().string();
        shot.mimeType = mimeTypeForExtension(file);
        shot.data = std::move(bytes);
        state_.screenshots.push_back(std::move(shot));
    }
    refresh();
}

void ZanthFeedbackSheet::submitFeedback() {
    // The flag is set before the worker starts and cleared only in finishSubmit(), so a sheet has
    // at most one send under way, whatever calls this.
    if (state_.isSubmitting) return;
    state_.errorMessage.reset();
    state_.isSubmitting = true;
    refresh();
    // The worker gets copies of everything, screenshots included, and never touches state_. The
    // user can go on editing during the send without changing what is sent.
    ZanthFeedbackSubmission submission;
    submission.appName = appName_;
    submission.version = version_;
    submission.kind = state_.kind;
    submission.email = state_.email;
    submission.senderName = state_.senderName;
    submission.subject = state_.subject;
    submission.message = state_.message;
    submission.screenshots = state_.screenshots;
    submission.language = language_;
    submission.baseURL = baseURL_;
    // Turns null when the sheet is destroyed, which may happen before the send ends. The worker
    // only carries it along; it is tested in the queued call on the main thread, where widgets are
    // destroyed too, so the sheet cannot vanish between test and use.
    QPointer<ZanthFeedbackSheet> self(this);
    QThreadPool::globalInstance()->start([self, submission = std::move(submission)] {
        std::optional<ZanthFeedbackReceipt> receipt;
        std::string error;
        // Failures become text here, because an exception must not escape from a function run by
        // the thread pool.
        try {
            receipt = ZanthFeedbackService::submit(submission);
        } catch (const ZanthFeedbackError& e) {
            error = e.errorDescription();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Runs on the worker thread itself, after a success and after a caught failure alike,
        // before the thread goes back to the pool.
        releaseTransferThreadState();
        // The application is the receiver rather than the sheet, since the sheet may be gone by
        // now and must not be touched from this thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, receipt = std::move(receipt), error = std::move(error)]() mutable {
                if (self) self->finishSubmit(std::move(receipt), std::move(error));
            },
            Qt::QueuedConnection);
    });
}

// Runs on the main thread once the worker is done. Whether there is a receipt decides the outcome;
// the error text counts only without one. After a failure the fields and screenshots are left as
// they were, so the user can press Send again.
void ZanthFeedbackSheet::finishSubmit(std::optional<ZanthFeedbackReceipt> receipt, std::string error) {
    state_.isSubmitting = false;
    if (receipt) {
        state_.receipt = std::move(receipt);
    } else {
        state_.errorMessage = std::move(error);
    }
    refresh();
}

// Passes on the chosen kind but none of the typed text or the screenshots; those stay in the
// sheet.
void ZanthFeedbackSheet::openInBrowser() {
    ZanthFeedbackService::openInBrowser(appName_, version_, state_.kind, language_, baseURL_);
}

void ZanthFeedbackSheet::sendAnotherNote() {
    state_.receipt.reset();
    // Clearing the two fields emits textChanged, and the handlers from buildComposer() empty
    // state_.subject and state_.message. The email, the name and the kind are kept for the next
    // note.
    subject_->clear();
    message_->clear();
    state_.screenshots.clear();
    state_.errorMessage.reset();
    refresh();
}

}  // namespace zanth
