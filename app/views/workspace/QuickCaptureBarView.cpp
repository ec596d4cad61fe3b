/*
 * Builds the bar with the link field, its clear button and four action buttons, and ties them to
 * the view model. Typing goes to the view model, whose change signal leads back to refreshInput,
 * which brings the field and the button states in line with the stored text. Clearing takes the
 * same route, so no handler here edits the field directly. Labels are set apart from construction,
 * in retext and refreshTitle, so that they can be renewed when the language or the settings
 * change.
 */
#include "app/views/workspace/QuickCaptureBarView.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/workspace/QuickCaptureBarModel.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"

namespace fetchwell {

using bars::qt;
using bars::symbolIcon;
using zanth::ZanthGlassTokens;

namespace {

// The field's rounded capsule.
class FieldCapsule : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        bars::paintGlassShape(painter, QRectF(rect()), 10, ZanthGlassTokens::surface2(),
                              ZanthGlassTokens::borderSubtle());
    }
};

// The parent owns the returned button through Qt's object tree. Its text is left empty here, since
// retext fills it in.
QPushButton* barGlassButton(QWidget* parent, std::string_view symbol) {
    auto* button = new QPushButton(parent);
    button->setIcon(symbolIcon(symbol, 14, ZanthGlassTokens::textPrimary()));
    button->setCursor(Qt::PointingHandCursor);
    zanth::ZanthGlassButtonStyle::apply(button, false);
    return button;
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// The view model is kept by reference and used by every handler, so it must outlive this widget's
// use of it.
QuickCaptureBarView::QuickCaptureBarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(accent) {
    setPalette(zanth::zanthGlassPalette());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    capsule_ = new FieldCapsule(this);
    auto* inner = new QHBoxLayout(capsule_);
    inner->setContentsMargins(12, 8, 12, 8);
    inner->setSpacing(8);
    inner->addWidget(new zanth::ZanthSymbolView("link.badge.plus", 14, accent_, capsule_));
    field_ = new QLineEdit(capsule_);
    field_->setFrame(false);
    field_->setFont(zanth::zanthFont(13));
    // Starts from the bar's own palette, so the glass palette has to be set before this point. The
    // transparent base lets the capsule's painted shape show through the field.
    QPalette fieldPalette = palette();
    fieldPalette.setColor(QPalette::Base, Qt::transparent);
    fieldPalette.setColor(QPalette::Text, ZanthGlassTokens::textPrimary());
    fieldPalette.setColor(QPalette::PlaceholderText, ZanthGlassTokens::textMuted());
    field_->setPalette(fieldPalette);
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    inner->addWidget(field_, 1);
    clearButton_ = new QToolButton(capsule_);
    clearButton_->setAutoRaise(true);
    clearButton_->setIcon(symbolIcon("xmark.circle.fill", 14, ZanthGlassTokens::textMuted()));
    clearButton_->setIconSize(QSize(14, 14));
    clearButton_->setCursor(Qt::PointingHandCursor);
    // Without focus of its own, a click on the clear button leaves the keyboard focus where it
    // was, so typing in the field can go on at once.
    clearButton_->setFocusPolicy(Qt::NoFocus);
    clearButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    inner->addWidget(clearButton_);
    row->addWidget(capsule_, 1);

    downloadButton_ = new QPushButton(this);
    downloadButton_->setIcon(symbolIcon("bolt.fill", 14, QColor(0, 0, 0, 230)));
    downloadButton_->setCursor(Qt::PointingHandCursor);
    zanth::ZanthPrimaryButtonStyle::apply(downloadButton_);
    bulkButton_ = barGlassButton(this, "text.badge.plus");
    playlistButton_ = barGlassButton(this, "play.square.stack.fill");
    optionsButton_ = barGlassButton(this, "slider.horizontal.3");
    // The order of this list is the order of the buttons from left to right. They take no stretch,
    // so spare width goes to the capsule.
    for (QPushButton* button : {downloadButton_, bulkButton_, playlistButton_, optionsButton_}) {
        row->addWidget(button, 0, Qt::AlignVCenter);
    }

    // The view model holds the text; the field only mirrors it and reports each edit.
    connect(field_, &QLineEdit::textEdited, this,
            [this](const QString& text) { viewModel_.setQuickURLInput(utf8(text)); });
    // Return is not tied to the enabled state of the download button, so this call can also arrive
    // with blank text.
    connect(field_, &QLineEdit::returnPressed, this, [this] { viewModel_.enqueueQuickURL(); });
    connect(clearButton_, &QToolButton::clicked, this, [this] { viewModel_.setQuickURLInput(std::string{}); });
    connect(downloadButton_, &QPushButton::clicked, this, [this] { viewModel_.enqueueQuickURL(); });
    // The initial text is emptied before the sheet flag is raised, so whatever reacts to the flag
    // does not find text from an earlier import.
    connect(bulkButton_, &QPushButton::clicked, this, [this] {
        viewModel_.setBulkImportInitialText(std::string{});
        viewModel_.setShowingBulkImportSheet(true);
    });
    // The text is read from the view model at the time of the click and handed on as typed,
    // without trimming.
    connect(playlistButton_, &QPushButton::clicked, this,
            [this] { viewModel_.openPlaylistSheet(viewModel_.quickURLInput()); });
    connect(optionsButton_, &QPushButton::clicked, this,
            [this] { viewModel_.openNewDownloadSheet(viewModel_.quickURLInput()); });
    connect(&viewModel_, &FetchwellViewModel::quickURLInputChanged, this, &QuickCaptureBarView::refreshInput);
    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &QuickCaptureBarView::refreshTitle);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &QuickCaptureBarView::retext);
    // The signals report only later changes, so the first labels and button states have to be set
    // by hand. The title needs no call of its own, because retext ends with it.
    retext();
    refreshInput();
}

void QuickCaptureBarView::retext() {
    const auto texts = quickbar::quickCaptureTexts(viewModel_.language());
    field_->setPlaceholderText(qt(texts.placeholder));
    bulkButton_->setText(bars::qtTitle(texts.bulkLinks));
    bulkButton_->setToolTip(qt(texts.bulkTooltip));
    playlistButton_->setText(bars::qtTitle(texts.playlist));
    playlistButton_->setToolTip(qt(texts.playlistTooltip));
    optionsButton_->setText(bars::qtTitle(texts.options));
    refreshTitle();
}

// The title depends on both the segment count and the language, which is why it is reached from
// the settings signal as well as from retext.
void QuickCaptureBarView::refreshTitle() {
    downloadButton_->setText(
        bars::qtTitle(quickbar::downloadButtonTitle(viewModel_.settings().defaultSegmentCount, viewModel_.language())));
}

void QuickCaptureBarView::refreshInput() {
    const std::string& input = viewModel_.quickURLInput();
    const QString text = qt(input);
    // An edit from the field comes back equal; an outside change shows the new text from its start.
    if (field_->text() != text) {
        // Calling setText moves the caret to the end and drops the undo history, so doing it for
        // each typed character would disturb editing in the middle of a link. It does not emit
        // textEdited, so this write is not reported back to the view model as an edit.
        field_->setText(text);
        field_->setCursorPosition(0);
    }
    // Both states are set even when the field already matched, since typing changes them too. A
    // hidden clear button gives up its place in the layout, and the field widens into it.
    clearButton_->setVisible(quickbar::showsClearButton(input));
    downloadButton_->setEnabled(quickbar::downloadButtonEnabled(input));
}

}  // namespace fetchwell
