/*
 * Builds the common frame of the download sheets and the small widgets placed in them. The
 * dialog's constructor hooks it to the view model: a language change replays the setters stored by
 * bindText() and then calls languageChanged(), and a toast change refreshes the sheet's own
 * banner. The header's close button and the footer's Cancel go through reject(), a window close
 * through closeEvent(), and both ask closeAllowed(). The free functions need no dialog and return
 * widgets or icons for the caller to place.
 */
#include "app/views/sheets/DownloadSheetParts.h"

#include <algorithm>

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/forms/SettingsIntegrationModel.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthBrandMark.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthToastBanner.h"
#include "kit/localization/ZanthText.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;

namespace {
// Room around the sheet's toast for its shadow, and its lift off the sheet's lower edge.
constexpr int kSheetToastShadow = 14;
constexpr int kSheetToastLift = 56;
}  // namespace

DownloadSheetDialog::DownloadSheetDialog(FetchwellViewModel& viewModel, QSize size, QWidget* parent)
    : QDialog(parent), viewModel_(viewModel) {
    setWindowModality(Qt::WindowModal);
    // The sheet frees itself once closed, so a plain pointer to it held elsewhere dangles from
    // then on.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(size);
    setPalette(zanth::zanthGlassPalette(zanth::ZanthProductPalette::deepCyan));
    // The bound texts are set first and the subclass hook runs last, so a sheet can build on the
    // new words or replace them. With the sheet as context the connection ends when it is
    // destroyed.
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, [this] {
        for (const BoundText& text : texts_) text.set(words(text.en, text.tr));
        languageChanged();
    });
    // The host sits in no layout of the sheet, so placeSheetToast() has to size and move it by
    // hand.
    toastHost_ = new QWidget(this);
    // Clicks fall through to the controls the toast covers.
    toastHost_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* toastBox = new QVBoxLayout(toastHost_);
    toastBox->setContentsMargins(kSheetToastShadow, kSheetToastShadow, kSheetToastShadow, kSheetToastShadow);
    toast_ = new zanth::ZanthToastBanner("", false, toastHost_);
    toast_->setAttribute(Qt::WA_TransparentForMouseEvents);
    toastBox->addWidget(toast_);
    toastHost_->hide();
    // Only a toast that comes while the sheet is open: an older one belongs to the main window.
    connect(&viewModel_, &FetchwellViewModel::toastMessageChanged, this, &DownloadSheetDialog::refreshSheetToast);
    // Message and error flag change by separate signals, so either one redraws both; a second run
    // with the same values does no harm.
    connect(&viewModel_, &FetchwellViewModel::toastIsErrorChanged, this, &DownloadSheetDialog::refreshSheetToast);
}

// Asks whether the host would show if the sheet did, so the answer does not depend on the sheet
// itself being on screen. isVisibleTo() takes a non-const pointer, hence the cast.
zanth::ZanthToastBanner* DownloadSheetDialog::shownToast() const {
    return toastHost_->isVisibleTo(const_cast<DownloadSheetDialog*>(this)) ? toast_ : nullptr;
}

void DownloadSheetDialog::placeSheetToast() {
    // At least 20 pixels stay free on each side: in a sheet 500 wide a toast that wants 600 gets
    // 460, one that wants 300 keeps 300. The inner max keeps the width from going negative. The
    // height is asked for afterwards because wrapped text depends on the width.
    const int toastWidth = std::min(toast_->sizeHint().width(), std::max(0, width() - 40));
    const int toastHeight = toast_->heightForWidth(toastWidth);
    toastHost_->resize(toastWidth + 2 * kSheetToastShadow, toastHeight + 2 * kSheetToastShadow);
    // The lift is measured to the banner, not to its shadow room. In a sheet 600 high with a 40
    // high toast the host starts at 600 - 56 - 40 - 14 = 490, the banner at 504, and it ends at
    // 544, which is 56 above the edge.
    toastHost_->move((width() - toastHost_->width()) / 2, height() - kSheetToastLift - toastHeight - kSheetToastShadow);
}

void DownloadSheetDialog::refreshSheetToast() {
    const auto& message = viewModel_.toastMessage();
    if (!message) {
        toastHost_->hide();
        return;
    }
    toast_->setMessage(QString::fromStdString(*message));
    toast_->setError(viewModel_.toastIsError());
    // Placed only now, since the size follows from the message just set.
    placeSheetToast();
    toastHost_->show();
    // The host is created in the base constructor, before the subclass adds its widgets, so
    // without this they would lie over it.
    toastHost_->raise();
}

void DownloadSheetDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    // A hidden toast needs no move: refreshSheetToast() places it before it shows.
    if (toastHost_->isVisible()) placeSheetToast();
}

// Chooses by the language at the moment of the call; a text that must follow later changes belongs
// in bindText().
QString DownloadSheetDialog::words(std::string_view en, std::string_view tr) const {
    return QString::fromStdString(zanth::zanthText(en, tr, viewModel_.language()));
}

// The setter runs once right away and stays stored for the sheet's life, so whatever it captures
// must live as long as the sheet and must exist before this call.
void DownloadSheetDialog::bindText(std::function<void(const QString&)> set, std::string en, std::string tr) {
    set(words(en, tr));
    // The strings are moved only after the call above has read them.
    texts_.push_back({std::move(set), std::move(en), std::move(tr)});
}

void DownloadSheetDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    zanth::ZanthGroundBackground::paintGround(p, QRectF(rect()), zanth::ZanthProductPalette::deepCyan,
                                              layoutDirection());
}

// An ignored event leaves the window open, and with it the sheet undeleted.
void DownloadSheetDialog::closeEvent(QCloseEvent* event) {
    if (!closeAllowed()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Finds push buttons at any depth, but only those that exist now, so setVisible() and
// keyPressEvent() both run it again for buttons added in between.
void DownloadSheetDialog::dropDefaultButtons() {
    // A dialog makes its first push button the default, and a focused one presses on Return, so a
    // Return meant for a field would click Paste or Choose.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setDefault(false);
        // Clearing the default alone is not enough: an auto-default button becomes the default
        // again as soon as it takes the focus.
        button->setAutoDefault(false);
    }
}

void DownloadSheetDialog::setVisible(bool visible) {
    // Must come before the base call, because QDialog picks a default button among the
    // auto-default ones while it shows.
    if (visible) dropDefaultButtons();
    QDialog::setVisible(visible);
    // Only the first show moves the focus; hiding and showing the sheet again leaves it where the
    // user had it.
    if (visible && !focusedOnOpen_) {
        focusedOnOpen_ = true;
        // A sheet that replaces another comes up while the window manager hands the keyboard back
        // to the main window: it asks for it.
        activateWindow();
        raise();
        if (mainField_) {
            // What is typed right after the shortcut that opened the sheet lands in its main
            // field, and replaces a link put there for the user.
            mainField_->setFocus(Qt::OtherFocusReason);
            // Fields of another type get the focus without a selection.
            if (auto* line = qobject_cast<QLineEdit*>(mainField_)) line->selectAll();
        }
    }
}

// Takes both Return keys away from QDialog, which would press the default button. Other keys pass
// on, among them Escape, which QDialog turns into reject().
void DownloadSheetDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Return reaching the sheet has ended a field's edit, or did the field's own work: it
        // presses no button.
        dropDefaultButtons();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// When closing is refused nothing happens: the dialog stays open and no result is set.
void DownloadSheetDialog::reject() {
    if (closeAllowed()) QDialog::reject();
}

// Builds the row and also sets closeButton_ and the window's title. Without a symbol the brand
// mark stands in front. A subtitle passed in joins the header's layout and so becomes the header's
// child.
QWidget* DownloadSheetDialog::buildHeader(std::string titleEN, std::string titleTR,
                                          std::optional<std::string_view> symbol, QLabel* subtitle, QColor symbolTint) {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    if (symbol) {
        auto* mark = new QLabel(header);
        mark->setObjectName("sheetSymbol");
        // The default argument is an invalid colour, which stands for the primary text colour.
        const QColor tint = symbolTint.isValid() ? symbolTint : ZanthGlassTokens::textPrimary();
        mark->setPixmap(sheetSymbolIcon(*symbol, 20, tint).pixmap(20, 20));
        row->addWidget(mark);
    } else {
        row->addWidget(new zanth::ZanthBrandMark(22, zanth::ZanthBrandMarkStyle::currentApp(), header));
    }
    auto* title = zanth::zanthPlainLabel("", zanth::zanthFont(16, QFont::Bold, zanth::ZanthFontDesign::rounded),
                                         ZanthGlassTokens::textPrimary(), header);
    title->setObjectName("sheetTitle");
    // One setter feeds both the label and the window title, so the two cannot drift apart when the
    // language changes.
    bindText(
        [this, title](const QString& text) {
            title->setText(text);
            setWindowTitle(text);
        },
        std::move(titleEN), std::move(titleTR));
    if (subtitle) {
        auto* texts = new QVBoxLayout();
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(1);
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
    } else {
        row->addWidget(title);
        row->addStretch(1);
    }
    auto* close = new QToolButton(header);
    close->setObjectName("sheetClose");
    close->setIcon(sheetSymbolIcon("xmark", 12, ZanthGlassTokens::textPrimary()));
    zanth::ZanthGlassButtonStyle::apply(close, false);
    // The button has only an icon, so this name is what a screen reader has to announce.
    bindText([close](const QString& text) { close->setAccessibleName(text); }, "Close", "Kapat");
    // reject() is virtual, so a sheet's own closing steps run from here too.
    connect(close, &QToolButton::clicked, this, [this] { reject(); });
    closeButton_ = close;
    row->addWidget(close, 0, Qt::AlignVCenter);
    return header;
}

// The button has no parent yet; the layout the caller adds it to gives it one.
QPushButton* DownloadSheetDialog::footerButton(std::string en, std::string tr, bool primary, std::string_view symbol) {
    auto* button = new QPushButton();
    if (primary) {
        zanth::ZanthPrimaryButtonStyle::apply(button);
    } else {
        zanth::ZanthGlassButtonStyle::apply(button, false);
    }
    if (!symbol.empty()) {
        button->setIcon(sheetSymbolIcon(symbol, 13, primary ? QColor(0, 0, 0, 230) : ZanthGlassTokens::textPrimary()));
    }
    // With no English text nothing is bound, so a language change never overwrites what the sheet
    // has set.
    if (!en.empty()) {
        bindText([button](const QString& text) { button->setText(zanth::zanthLiteralTitle(text)); }, std::move(en),
                 std::move(tr));
    }
    return button;
}

QPushButton* DownloadSheetDialog::footerCancelButton() {
    QPushButton* cancel = footerButton("Cancel", "İptal");
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    return cancel;
}

void fillCookieBrowserPicker(QComboBox* picker, CookieBrowserSource current) {
    // Emptied first, so filling the same picker again adds no duplicates.
    picker->clear();
    for (CookieBrowserSource browser : cookieBrowserChoices()) {
        const std::string_view name = displayName(browser);
        // The name is a view with no promised terminator, so its length is passed along.
        picker->addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())), static_cast<int>(browser));
    }
    // findData() gives -1 for a browser that is not in the list, and index -1 leaves the picker
    // without a choice.
    picker->setCurrentIndex(picker->findData(static_cast<int>(current)));
}

// Blocks until the user has answered.
QString chooseSheetFolder(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, start);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setWindowTitle(title);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().constFirst();
}

namespace {

// Tells whether a pixmap has nothing to show. The conversion to ARGB32 makes each pixel a QRgb
// whose alpha can be read, and the first one above zero settles it. A null pixmap has no rows and
// counts as blank.
bool blankSymbol(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(line[x]) != 0) return false;
        }
    }
    return true;
}

}  // namespace

QIcon sheetSymbolIcon(std::string_view symbol, int size, const QColor& tint) {
    // The cards' symbols, then the kit's, then the window's: a sheet shows the same marks.
    QIcon icon;
    // One pixmap for plain screens and one for double density; QIcon then picks the one that fits.
    for (double ratio : {1.0, 2.0}) {
        QPixmap pixmap = viewSymbolPixmap(symbol, size, tint, ratio);
        // A fully transparent result is taken to mean that the first source does not know the
        // symbol.
        if (blankSymbol(pixmap)) pixmap = QPixmap::fromImage(workspaceSymbol(symbol, size, tint, ratio));
        icon.addPixmap(pixmap);
    }
    return icon;
}

SheetPanel::SheetPanel(QColor fill, double radius, QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

void SheetPanel::setFill(QColor fill) {
    fill_ = std::move(fill);
    update();
}

void SheetPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    // A negative radius becomes half the current height: a panel 24 high gets 12 and reads as a
    // capsule at any size.
    zanth::zanthFillShape(p, box, radius_ < 0 ? box.height() / 2 : radius_, fill_);
}

// The returned box has no parent, and the text label becomes its child, so deleting the box
// deletes the label too.
QWidget* sheetSymbolText(std::string_view symbol, int symbolSize, const QColor& symbolTint, QLabel* text, int spacing) {
    auto* box = new QWidget();
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    auto* mark = new QLabel(box);
    mark->setObjectName("sheetSymbol");
    mark->setPixmap(sheetSymbolIcon(symbol, symbolSize, symbolTint).pixmap(symbolSize, symbolSize));
    row->addWidget(mark, 0, Qt::AlignVCenter);
    // A line's height and a little: an underscore below the baseline stays in view.
    text->setMinimumHeight(text->fontMetrics().height() + 2);
    row->addWidget(text, 1);
    return box;
}

void setSheetButtonSymbol(QAbstractButton* button, bool busy, std::string_view symbol, int size, const QColor& tint) {
    zanth::ZanthBusyIndicator::setButtonBusy(button, busy, tint, size);
    // Set only after the indicator has been told that the button is idle; while busy the icon is
    // left alone.
    if (!busy) button->setIcon(sheetSymbolIcon(symbol, size, tint));
}

QLabel* sheetLabel(QWidget* parent) {
    QLabel* label = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::DemiBold),
                                           ZanthGlassTokens::textSecondary(), parent);
    // At this small size the dots and breves of capitals ("Özel", "İ") reach above the font's
    // ascent, where a line as tall as the font cuts them off.
    const QFontMetrics metrics(label->font());
    // The top of a bounding rectangle is negative above the baseline. With a top of -14 and an
    // ascent of 12, 14 - 12 = 2 pixels are added; with a top of -11 the result is -1 and the max
    // below makes it 0.
    const int above = -metrics.boundingRect(QStringLiteral("ÖÜİĞ")).top() - metrics.ascent();
    label->setContentsMargins(0, std::max(0, above), 0, 0);
    return label;
}

QWidget* sheetCard(QLayout* content, QWidget* parent) {
    auto* inner = new QWidget();
    // Margins the caller has set on the layout are dropped, as the card brings its own padding.
    content->setContentsMargins(0, 0, 0, 0);
    inner->setLayout(content);
    return new zanth::ZanthGlassCard(10, 10, inner, parent);
}

QLineEdit* sheetField(const QString& placeholder, bool monospaced, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    zanth::zanthGlassInputField(field);
    // Comes after the styling call, so this font has the last word.
    if (monospaced) field->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    return field;
}

}  // namespace fetchwell
