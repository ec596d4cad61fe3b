/*
 * Builds the top toolbar with its brand block, segment and speed menus and action buttons, and
 * keeps it in step with the view model. The constructor creates the widgets, fills the menus and
 * connects the signals, then calls retext. A language change runs retext, which ends in
 * refreshSettings; a settings change starts there directly, and both finish in refreshMenus.
 * Clicks and menu choices only call the view model, and the toolbar redraws its labels and check
 * marks when the view model signals the change.
 */
#include "app/views/workspace/TopToolbarView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/workspace/TopToolbarModel.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBrandMark.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthElidedLabel.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLanguageControls.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "kit/version/ZanthAppVersion.h"

namespace fetchwell {

using bars::qt;
using bars::symbolIcon;
using zanth::ZanthGlassTokens;

namespace {

constexpr double kToolbarCornerRadius = 14;
constexpr int kMenuGlyph = 14;

// InstantPopup opens the menu on press, so these buttons need no click handler. setMenu does not
// pass ownership; the menus belong to the view that created them. No glass style is applied here,
// because it depends on the settings and refreshSettings applies it.
QToolButton* glassMenuButton(QWidget* parent, QMenu* menu) {
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(menu);
    button->setIconSize(QSize(kMenuGlyph, kMenuGlyph));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// These buttons have no active state, so the style is applied once, here, with the flag off. They
// show no text; their tooltips come from retext.
QToolButton* glassIconButton(QWidget* parent, std::string_view symbol) {
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(symbolIcon(symbol, kMenuGlyph, ZanthGlassTokens::textPrimary()));
    button->setIconSize(QSize(kMenuGlyph, kMenuGlyph));
    button->setCursor(Qt::PointingHandCursor);
    zanth::ZanthGlassButtonStyle::apply(button, false);
    return button;
}

// The current choice carries the check glyph; the others plain text.
void markChoice(QAction* action, const QString& title, bool current, const QIcon& check) {
    action->setText(title);
    action->setIcon(current ? check : QIcon());
    // The same flag as a dynamic property, so the current choice can be told without looking at
    // the icon.
    action->setProperty("current", current);
}

}  // namespace

// The labels and button texts created here start out empty and get their words in the closing
// retext call, so each text is set in one place for the first display and for later language
// changes.
TopToolbarView::TopToolbarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(accent) {
    setPalette(zanth::zanthGlassPalette());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new zanth::ZanthBrandMark(28, zanth::ZanthBrandMarkStyle::currentApp(), this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(7);
    title_ = zanth::zanthPlainLabel(QString(), zanth::zanthFont(17, QFont::Bold, zanth::ZanthFontDesign::rounded),
                                    ZanthGlassTokens::textPrimary(), this);
    makerPill_ = new zanth::ZanthCapsuleLabel(QString(), zanth::zanthFont(10.5, QFont::DemiBold), accent_,
                                              zanth::zanthWithOpacity(accent_, 0.16), QMargins(7, 2, 7, 2), this);
    titleRow->addWidget(title_);
    titleRow->addWidget(makerPill_);
    titleRow->addStretch(1);
    tagline_ = new zanth::ZanthElidedLabel(zanth::zanthFont(11), ZanthGlassTokens::textSecondary(), this);
    titles->addLayout(titleRow);
    titles->addWidget(tagline_);
    brand->addLayout(titles, 1);
    // The brand block is the only part of the row with a stretch factor, so it takes all spare
    // width and the controls stay at the right. In a narrow window the elided tagline can give
    // way.
    row->addLayout(brand, 1);

    // The menu is created before its button because glassMenuButton attaches it at once. Its
    // entries follow later in buildMenus.
    segmentMenu_ = new QMenu(this);
    segmentButton_ = glassMenuButton(this, segmentMenu_);
    segmentButton_->setIcon(symbolIcon("bolt.horizontal.fill", kMenuGlyph, ZanthGlassTokens::textPrimary()));
    segmentButton_->setFont(zanth::zanthFont(12, QFont::Bold, zanth::ZanthFontDesign::monospaced));
    speedMenu_ = new QMenu(this);
    speedButton_ = glassMenuButton(this, speedMenu_);
    speedButton_->setIcon(symbolIcon("speedometer", kMenuGlyph, ZanthGlassTokens::textPrimary()));
    pauseAllButton_ = glassIconButton(this, "pause.fill");
    resumeAllButton_ = glassIconButton(this, "play.fill");
    // The language passed here is only the starting one; retext hands over later changes.
    feedbackButton_ = new zanth::ZanthFeedbackButton(
        "Fetchwell", zanth::ZanthAppVersion::current(zanth::ZanthBundle::main(), "1.0.0", "100"),
        zanth::ZanthFeedbackKind::feature, viewModel_.language(), zanth::ZanthFeedbackButtonStyle::compactIcon,
        std::nullopt, this);
    // Links go through the view model instead of being opened by the button. The lambda captures
    // this, which holds because the button is a child of the view.
    feedbackButton_->setLinkOpener([this](const std::string& url) { viewModel_.openWebLink(url); });
    // The getter lets the button ask for the language when it needs it, and a choice goes straight
    // to the view model. The toolbar's own texts wait for languageChanged.
    languageButton_ = new zanth::ZanthLanguageMenuButton(
        [this] { return viewModel_.language(); },
        [this](zanth::ZanthLanguage language) { viewModel_.setLanguage(language); }, this);
    newDownloadButton_ = new QPushButton(this);
    // Black at an alpha of 230 out of 255, about 90 percent opaque, in place of the light text
    // colour of the other glyphs.
    newDownloadButton_->setIcon(symbolIcon("plus.circle.fill", 14, QColor(0, 0, 0, 230)));
    newDownloadButton_->setCursor(Qt::PointingHandCursor);
    zanth::ZanthPrimaryButtonStyle::apply(newDownloadButton_);

    // The element type is spelled out because the controls have different classes, and a bare
    // braced list could not deduce a common one. The list order is the order on screen.
    for (QWidget* control :
         std::initializer_list<QWidget*>{segmentButton_, speedButton_, pauseAllButton_, resumeAllButton_,
                                         feedbackButton_, languageButton_, newDownloadButton_}) {
        row->addWidget(control, 0, Qt::AlignVCenter);
    }

    // Must run before retext, whose refreshMenus uses splitMenu_ and unlimitedAction_ without null
    // checks.
    buildMenus();
    // The lambdas drop the checked flag that clicked carries, so the view model's methods get no
    // stray argument.
    connect(pauseAllButton_, &QToolButton::clicked, this, [this] { viewModel_.pauseAll(); });
    connect(resumeAllButton_, &QToolButton::clicked, this, [this] { viewModel_.resumeAll(); });
    connect(newDownloadButton_, &QPushButton::clicked, this, [this] { viewModel_.openNewDownloadSheet(std::nullopt); });
    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &TopToolbarView::refreshSettings);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &TopToolbarView::retext);
    retext();
}

// Sets everything that depends on the language alone, then lets refreshSettings write the texts
// that depend on the settings too.
void TopToolbarView::retext() {
    const auto language = viewModel_.language();
    const auto texts = toolbar::topToolbarTexts(language);
    title_->setText(qt(texts.title));
    makerPill_->setText(qt(texts.makerPill));
    tagline_->setText(qt(texts.tagline));
    // The label may cut the tagline short, so the tooltip carries it in full.
    tagline_->setToolTip(qt(texts.tagline));
    segmentButton_->setToolTip(qt(texts.segmentTooltip));
    pauseAllButton_->setToolTip(qt(texts.pauseAllTooltip));
    resumeAllButton_->setToolTip(qt(texts.resumeAllTooltip));
    newDownloadButton_->setText(bars::qtTitle(texts.newDownload));
    feedbackButton_->setLanguage(language);
    languageButton_->refresh();
    refreshSettings();
}

void TopToolbarView::refreshSettings() {
    const auto& settings = viewModel_.settings();
    const auto language = viewModel_.language();
    segmentButton_->setText(bars::qtTitle(toolbar::segmentLabel(settings.defaultSegmentCount)));
    zanth::ZanthGlassButtonStyle::apply(segmentButton_, toolbar::segmentMenuIsActive(settings));
    // Needed only to choose the font. speedMenuLabel calls the same function, so the font always
    // fits the text: figures for a rate, the plain face for "Max Speed".
    const auto rate = toolbar::speedLimitRateText(settings.globalSpeedLimitBytesPerSec);
    speedButton_->setText(bars::qtTitle(toolbar::speedMenuLabel(settings, language)));
    zanth::ZanthGlassButtonStyle::apply(speedButton_, toolbar::speedMenuIsActive(settings));
    // The style sets its own label font; the rate reads as figures, "Max Speed" as the style's.
    speedButton_->setFont(rate ? zanth::zanthFont(12, QFont::DemiBold, zanth::ZanthFontDesign::monospaced)
                               : zanth::zanthFont(12.5, QFont::Medium));
    refreshMenus();
}

void TopToolbarView::buildMenus() {
    // Built once and updated in place: a choice publishes new settings while its action is still
    // being triggered, so the actions must outlive every refresh.
    for (int count : toolbar::segmentChoices) {
        QAction* action = segmentMenu_->addAction(QString());
        connect(action, &QAction::triggered, this, [this, count] { viewModel_.setDefaultSegmentCount(count); });
        // Stored in the order of segmentChoices; refreshMenus pairs the two by index, so nothing
        // else may be added to this vector.
        segmentActions_.push_back(action);
    }
    segmentMenu_->addSeparator();
    splitMenu_ = segmentMenu_->addMenu(QString());
    // The same pairing by index holds here between splitActions_ and minimumSplitSizeMBOptions.
    for (int megabytes : FetchwellSettings::minimumSplitSizeMBOptions) {
        QAction* action = splitMenu_->addAction(QString());
        connect(action, &QAction::triggered, this, [this, megabytes] { viewModel_.setMinimumSplitSizeMB(megabytes); });
        splitActions_.push_back(action);
    }

    unlimitedAction_ = speedMenu_->addAction(QString());
    // An empty optional is how the settings express "no limit". Working on a copy keeps the other
    // settings as they are.
    connect(unlimitedAction_, &QAction::triggered, this, [this] {
        FetchwellSettings copy = viewModel_.settings();
        copy.globalSpeedLimitBytesPerSec = std::nullopt;
        viewModel_.saveSettings(std::move(copy));
    });
    speedMenu_->addSeparator();
    for (double megabytes : toolbar::speedLimitChoicesMBps) {
        // These titles are the same in every language, so they are set once here and the actions
        // need not be kept for refreshMenus.
        QAction* action = speedMenu_->addAction(bars::qtTitle(toolbar::speedChoiceTitle(megabytes)));
        connect(action, &QAction::triggered, this,
                [this, megabytes] { viewModel_.setGlobalSpeedLimitMBps(megabytes); });
    }
}

// Rewrites titles and check marks on the existing actions and never adds or removes one.
void TopToolbarView::refreshMenus() {
    const auto& settings = viewModel_.settings();
    const auto language = viewModel_.language();
    const QIcon check = symbolIcon("checkmark", 14, segmentMenu_->palette().color(QPalette::Text));
    // The index runs over the actions but also reads segmentChoices, so both must have the same
    // length. A stored count that is not among the choices leaves every entry unchecked.
    for (std::size_t i = 0; i < segmentActions_.size(); ++i) {
        const int count = toolbar::segmentChoices[i];
        markChoice(segmentActions_[i], bars::qtTitle(toolbar::segmentChoiceTitle(count, language)),
                   count == settings.defaultSegmentCount, check);
    }
    splitMenu_->setTitle(bars::qtTitle(toolbar::splitMenuTitle(settings.minimumSplitSizeBytes, language)));
    // Compared in whole MB, as the submenu's title shows it, not in bytes. A stored 5,767,168
    // bytes is 5.5 MiB, so the title says 5 and an entry for 5 is checked.
    const std::int64_t shown = toolbar::shownSplitSizeMB(settings.minimumSplitSizeBytes);
    for (std::size_t i = 0; i < splitActions_.size(); ++i) {
        const int megabytes = FetchwellSettings::minimumSplitSizeMBOptions[i];
        markChoice(splitActions_[i], bars::qtTitle(toolbar::splitChoiceTitle(megabytes, language)), megabytes == shown,
                   check);
    }
    unlimitedAction_->setText(bars::qtTitle(toolbar::topToolbarTexts(language).unlimitedSpeed));
}

// Paints just the rounded background and border; the child widgets are drawn over it afterwards.
void TopToolbarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    bars::paintGlassShape(painter, QRectF(rect()), kToolbarCornerRadius, ZanthGlassTokens::surface1(),
                          ZanthGlassTokens::borderSubtle());
}

}  // namespace fetchwell
