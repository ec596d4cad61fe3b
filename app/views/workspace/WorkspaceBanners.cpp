/*
 * Turns the view model's current state into up to six notice strips and turns clicks on them back
 * into view-model calls. State flows one way: a snapshot of the view model is taken, a widget-free
 * function decides which banners exist and what they say, and a fixed set of strip widgets
 * displays the result. A change signal from the view model repeats the whole pass, so no banner is
 * patched on its own. Clicks travel the other way as an action value, from button to strip to
 * stack, and the stack makes the matching call. The banner kind doubles as the index of its strip,
 * so the enum, the two six-slot arrays and the stacking order must stay in step.
 */
#include "app/views/workspace/WorkspaceBanners.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"
#include "kit-ui/chrome/ZanthMainMenu.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::zanthText;

namespace {

// Puts the separator only between parts: {"a", "b", "c"} with ", " gives "a, b, c", one part comes
// back unchanged and an empty list gives "". The test looks at the text built so far, not at a
// position, so empty parts at the front add no separator.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const std::string& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

QString qsBanner(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// Takes the snapshot that workspaceBanners decides from, so that function never touches the view
// model. Each getter read here has its change signal in the list that WorkspaceBannersView
// connects; a new input needs both, or its banner goes stale until some other signal arrives.
WorkspaceBannerInputs WorkspaceBannerInputs::from(const FetchwellViewModel& viewModel) {
    WorkspaceBannerInputs inputs;
    inputs.language = viewModel.language();
    inputs.dependencyStatus = viewModel.dependencyStatus();
    inputs.isInstallingMediaEngine = viewModel.isInstallingMediaEngine();
    inputs.mediaEngineInstallStatus = viewModel.mediaEngineInstallStatus();
    inputs.detectedClipboardURL = viewModel.detectedClipboardURL();
    // Only the file name is taken from the waiting task. With no task the field stays empty, and
    // that alone keeps the source-refresh banner away.
    if (const auto& task = viewModel.awaitingSourceRefreshTask()) inputs.awaitingSourceRefreshFileName = task->fileName;
    inputs.pendingQueueActionMessage = viewModel.pendingQueueActionMessage();
    inputs.stateSaveProblem = viewModel.stateSaveProblem();
    inputs.unreadStateFileMovedTo = viewModel.unreadStateFileMovedTo();
    return inputs;
}

// Each condition is tested on its own, so several banners can be present at once, but at most one
// of each kind. That matters because refresh() has one strip per kind and a second banner would
// overwrite the first. The blocks follow the enum's order.
std::vector<WorkspaceBanner> workspaceBanners(const WorkspaceBannerInputs& in, const QColor& accent) {
    const auto lang = in.language;
    std::vector<WorkspaceBanner> banners;

    // Shown for as long as it lasts: what is added or changed meanwhile is lost if Fetchwell ends.
    if (in.stateSaveProblem) {
        WorkspaceBanner b;
        b.kind = WorkspaceBannerKind::stateNotSaved;
        b.symbol = "exclamationmark.triangle.fill";
        b.tone = ZanthGlassTokens::danger();
        b.fillOpacity = 0.14;
        b.borderOpacity = 0.5;
        b.title = zanthText("Downloads are not being saved to disk", "İndirmeler diske kaydedilmiyor", lang);
        b.detail = zanthText("Fetchwell cannot write its state folder (" + *in.stateSaveProblem +
                                 "). Downloads go on, but what changes is kept in memory only until the folder "
                                 "takes writes again.",
                             "Fetchwell durum klasörüne yazamıyor (" + *in.stateSaveProblem +
                                 "). İndirmeler sürüyor, ancak değişiklikler klasör yeniden yazılabilir olana "
                                 "kadar yalnızca bellekte tutuluyor.",
                             lang);
        banners.push_back(std::move(b));
    }

    // Until closed: the list is empty because the file was not read, not because nothing was in it.
    if (in.unreadStateFileMovedTo) {
        const std::string& aside = *in.unreadStateFileMovedTo;
        WorkspaceBanner b;
        b.kind = WorkspaceBannerKind::stateNotRead;
        b.symbol = "exclamationmark.triangle.fill";
        b.tone = ZanthGlassTokens::warning();
        b.fillOpacity = 0.14;
        b.borderOpacity = 0.5;
        b.title = zanthText("The saved downloads could not be read", "Kayıtlı indirmeler okunamadı", lang);
        b.detail = zanthText("state.json could not be read and was moved aside to " + aside +
                                 ". The downloads and settings it held are not loaded; their saved bytes stay "
                                 "on disk, and Scan Disk lists them apart.",
                             "state.json okunamadı ve " + aside +
                                 " konumuna taşındı. İçindeki indirmeler ve ayarlar yüklenmedi; kayıtlı "
                                 "baytları diskte kalır ve Diski Tara bunları ayrıca gösterir.",
                             lang);
        // A button without a title shows its symbol alone, and rebuildButtons then uses the
        // symbol's name as the accessible name.
        b.buttons.push_back({WorkspaceBannerAction::dismissStateNotRead, "", "xmark", false});
        banners.push_back(std::move(b));
    }

    // Missing tools are the outer condition and a running install only picks the variant. Once all
    // tools are ready the banner goes, even if the installing flag is still set.
    if (!in.dependencyStatus.allReady()) {
        WorkspaceBanner b;
        b.kind = WorkspaceBannerKind::missingTools;
        b.fillOpacity = 0.14;
        b.borderOpacity = 0.42;
        // Names only the tools still missing.
        const std::vector<std::string> absent = in.dependencyStatus.missingFormulae();
        // The hint serves both variants below. With "a" and "b" missing it reads "Install a & b in
        // 1 click…"; the Turkish text joins them with " ve " and also switches its noun ending
        // from singular to plural when more than one tool is absent.
        const std::string hint = zanthText(
            "Install " + joined(absent, " & ") + " in 1 click to download YouTube, 4K videos, playlists & subtitles.",
            "YouTube, 4K video, oynatma listesi ve altyazı indirmek için " + joined(absent, " ve ") +
                (absent.size() > 1 ? " araçlarını" : " aracını") + " tek tıkla kurun.",
            lang);
        if (in.isInstallingMediaEngine) {
            b.symbol = "arrow.down.circle.fill";
            b.tone = accent;
            b.title = zanthText("Installing media dependencies…", "Medya bağımlılıkları kuruluyor…", lang);
            // The installer's own progress text replaces the hint as soon as there is one; until
            // then the hint keeps the second line from being blank.
            b.detail = in.mediaEngineInstallStatus.empty() ? hint : in.mediaEngineInstallStatus;
            b.showsSpinner = true;
            b.buttons.push_back(
                {WorkspaceBannerAction::showSetupDetails, zanthText("Details", "Detay", lang), "", false});
        } else {
            const std::string missing = joined(in.dependencyStatus.missingFormulae(), ", ");
            b.symbol = "exclamationmark.triangle.fill";
            b.tone = ZanthGlassTokens::warning();
            b.title = zanthText("Missing video & audio dependencies: " + missing,
                                "Eksik video ve ses bağımlılıkları: " + missing, lang);
            b.detail = hint;
            b.buttons.push_back({WorkspaceBannerAction::installNow, zanthText("Install Now", "Şimdi Kur", lang),
                                 "arrow.down.circle.fill", true});
        }
        banners.push_back(std::move(b));
    }

    if (in.detectedClipboardURL) {
        WorkspaceBanner b;
        b.kind = WorkspaceBannerKind::clipboardLink;
        b.symbol = "doc.on.clipboard.fill";
        b.tone = accent;
        b.fillOpacity = 0.14;
        b.borderOpacity = 0.45;
        b.title = zanthText("Link detected in clipboard:", "Panoda indirme bağlantısı algılandı:", lang);
        // The link travels in its own field instead of being part of the title, so the strip can
        // shorten it in the middle and keep both its start and its end readable.
        b.link = *in.detectedClipboardURL;
        b.buttons.push_back(
            {WorkspaceBannerAction::downloadClipboardLink, zanthText("Download", "İndir", lang), "", true});
        b.buttons.push_back({WorkspaceBannerAction::dismissClipboardLink, "", "xmark", false});
        banners.push_back(std::move(b));
    }

    if (in.awaitingSourceRefreshFileName) {
        const std::string& name = *in.awaitingSourceRefreshFileName;
        WorkspaceBanner b;
        b.kind = WorkspaceBannerKind::sourceRefresh;
        b.symbol = "arrow.triangle.2.circlepath.circle.fill";
        b.tone = ZanthGlassTokens::warning();
        b.fillOpacity = 0.14;
        b.borderOpacity = 0.48;
        // The file name comes last in both languages. The strip shows this title on one line cut
        // at the right, so a long name loses its own tail and the sentence before it survives.
        b.title = zanthText("Waiting for fresh download link from source page: " + name,
                            "Kaynak sayfadan yeni indirme bağlantısı bekleniyor: " + name, lang);
        b.detail = zanthText(
            "Start the download in your browser (Chrome extension captures it automatically) or "
            "paste the new link below to resume saved bytes.",
            "Tarayıcıda indirmeyi tekrar başlatın (Chrome eklentisi otomatik yakalar) ya da kayıtlı "
            "baytlardan devam etmek için yeni linki yapıştırın.",
            lang);
        b.buttons.push_back(
            {WorkspaceBannerAction::pasteNewURL, zanthText("Paste New URL", "Yeni Link Yapıştır", lang), "", true});
        b.buttons.push_back({WorkspaceBannerAction::cancelSourceRefresh, "", "xmark", false});
        banners.push_back(std::move(b));
    }

    if (in.pendingQueueActionMessage) {
        WorkspaceBanner b;
        b.kind = WorkspaceBannerKind::pendingQueueAction;
        b.symbol = "power.circle.fill";
        b.tone = ZanthGlassTokens::warning();
        b.fillOpacity = 0.18;
        b.borderOpacity = 0.55;
        // The message is used as it comes, without a language choice here, so the view model has
        // to supply it ready to show.
        b.title = *in.pendingQueueActionMessage;
        b.buttons.push_back(
            {WorkspaceBannerAction::cancelPendingQueueAction, zanthText("Cancel", "İptal Et", lang), "", true});
        banners.push_back(std::move(b));
    }
    return banners;
}

// --- One strip ----------------------------------------------------------------------------------

WorkspaceBannerStrip::WorkspaceBannerStrip(QWidget* parent) : QWidget(parent) {
    // All child widgets a banner could need are created once here, and apply() then shows, hides
    // and fills them. Only the buttons are made later, since their number and looks depend on the
    // banner. The symbol, tone and empty texts given here are placeholders until the first
    // apply().
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);

    symbol_ = new WorkspaceSymbolView("", 14, ZanthGlassTokens::warning(), this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);

    auto* texts = new QWidget(this);
    auto* column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    title_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold),
                                    ZanthGlassTokens::textPrimary(), texts);
    title_->setWordWrap(true);
    // Title and detail each exist twice, as a wrapping label and as one that cuts its text to a
    // single line. apply() shows at most one of each pair.
    singleLineTitle_ = new ElidedLabel(Qt::ElideRight, texts);
    singleLineTitle_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold));
    zanth::zanthSetLabelColor(singleLineTitle_, ZanthGlassTokens::textPrimary());
    detail_ = new ElidedLabel(Qt::ElideRight, texts);
    detail_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption));
    zanth::zanthSetLabelColor(detail_, ZanthGlassTokens::textSecondary());
    wrappedDetail_ = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption),
                                            ZanthGlassTokens::textSecondary(), texts);
    wrappedDetail_->setWordWrap(true);
    column->addWidget(title_);
    column->addWidget(singleLineTitle_);
    column->addWidget(detail_);
    column->addWidget(wrappedDetail_);
    // The text column takes the spare width by default, which pushes link, spinner and buttons to
    // the right edge. apply() hands that stretch to the link for clipboard banners.
    row->addWidget(texts, 1);

    link_ = new ElidedLabel(Qt::ElideMiddle, this);
    link_->setFont(zanth::zanthFont(zanth::textStyleMetrics(zanth::ZanthTextStyle::caption).pixelSize, QFont::Normal,
                                    zanth::ZanthFontDesign::monospaced));
    zanth::zanthSetLabelColor(link_, ZanthGlassTokens::textPrimary());
    row->addWidget(link_, 0);

    spinner_ = new zanth::ZanthBusyIndicator(14, ZanthGlassTokens::textSecondary(), this);
    row->addWidget(spinner_, 0, Qt::AlignVCenter);

    buttonRow_ = new QHBoxLayout();
    buttonRow_->setSpacing(8);
    row->addLayout(buttonRow_);
}

// Can be called again and again, with a banner of any kind. Visibility, font, colour and stretch
// are therefore set for both outcomes each time, so nothing from an earlier kind lingers.
void WorkspaceBannerStrip::apply(const WorkspaceBanner& banner) {
    // Must be compared before banner_ is overwritten, or the two lists would always match. Keeping
    // unchanged buttons matters during an install: each new status text calls apply(), and
    // rebuilding would replace the Details button under the pointer or drop its keyboard focus.
    const bool sameButtons = hasBanner_ && banner.buttons == banner_.buttons;
    banner_ = banner;
    hasBanner_ = true;

    symbol_->setSymbol(banner.symbol, banner.tone);
    const bool clipboard = banner.kind == WorkspaceBannerKind::clipboardLink;
    const bool oneLineTitle = banner.kind == WorkspaceBannerKind::sourceRefresh;
    title_->setVisible(!oneLineTitle);
    singleLineTitle_->setVisible(oneLineTitle);
    if (oneLineTitle) {
        singleLineTitle_->setFullText(qsBanner(banner.title));
    } else {
        title_->setText(qsBanner(banner.title));
        // The clipboard title is a short lead-in to the link, so it stays on one line, lighter and
        // in the secondary colour, and leaves the width to the link.
        title_->setWordWrap(!clipboard);
        title_->setFont(zanth::zanthFont(zanth::ZanthTextStyle::caption, clipboard ? QFont::DemiBold : QFont::Bold));
        zanth::zanthSetLabelColor(title_,
                                  clipboard ? ZanthGlassTokens::textSecondary() : ZanthGlassTokens::textPrimary());
    }
    // The state folder's warning is read whole: what goes on and what is at risk.
    const bool wholeDetail =
        banner.kind == WorkspaceBannerKind::stateNotSaved || banner.kind == WorkspaceBannerKind::stateNotRead;
    detail_->setVisible(!wholeDetail && !banner.detail.empty());
    // The label that is not in use is emptied as well as hidden, so it keeps no text from an
    // earlier banner.
    detail_->setFullText(wholeDetail ? QString() : qsBanner(banner.detail));
    wrappedDetail_->setVisible(wholeDetail && !banner.detail.empty());
    wrappedDetail_->setText(wholeDetail ? qsBanner(banner.detail) : QString());
    link_->setVisible(clipboard);
    link_->setFullText(qsBanner(banner.link));
    if (auto* row = qobject_cast<QBoxLayout*>(layout())) {
        // Stretch can be set only for widgets that are direct items of the row. The title sits
        // inside the text container, so its parent is the one to address; passing title_ itself
        // would change nothing.
        row->setStretchFactor(title_->parentWidget(), clipboard ? 0 : 1);
        row->setStretchFactor(link_, clipboard ? 1 : 0);
    }
    spinner_->setVisible(banner.showsSpinner);
    // Runs after banner_ has been replaced, because rebuildButtons() reads its specifications from
    // there.
    if (!sameButtons) rebuildButtons();
    // The background tint and border come from banner_ in paintEvent, and a new tone alone would
    // not cause a repaint.
    update();
}

QWidget* WorkspaceBannerStrip::detailView() const {
    // isVisibleTo(this) asks whether the label would show if the strip did, so the answer is right
    // even while the strip or its window is hidden. With no detail text both labels are hidden and
    // the one-line label is returned.
    return wrappedDetail_->isVisibleTo(this) ? static_cast<QWidget*>(wrappedDetail_) : detail_;
}

// Replaces the whole button row from banner_.buttons, keeping their order. Pointers handed out
// earlier by button() are no longer usable after this.
void WorkspaceBannerStrip::rebuildButtons() {
    for (auto& [action, button] : buttons_) {
        buttonRow_->removeWidget(button);
        // Deletion waits for the event loop because this can run inside the old button's own
        // clicked signal: the click reaches perform(), the view model changes, and refresh() comes
        // back here. Deleting at once would destroy the object that is still emitting.
        button->deleteLater();
    }
    buttons_.clear();
    for (const WorkspaceBannerButton& spec : banner_.buttons) {
        auto* button = new QPushButton(zanth::zanthLiteralTitle(spec.title), this);
        button->setCursor(Qt::PointingHandCursor);
        // Reachable with the Tab key, but a mouse click does not pull keyboard focus away from the
        // field the user is typing in.
        button->setFocusPolicy(Qt::TabFocus);
        if (spec.primary) {
            zanth::ZanthPrimaryButtonStyle::apply(button);
        } else {
            zanth::ZanthGlassButtonStyle::apply(button, false);
        }
        if (!spec.symbol.empty()) {
            // Primary buttons get a nearly opaque black icon (alpha 230 of 255, about 90 %); the
            // others use the normal text colour.
            const QColor tint = spec.primary ? QColor(0, 0, 0, 230) : ZanthGlassTokens::textPrimary();
            button->setIcon(QIcon(QPixmap::fromImage(workspaceSymbol(spec.symbol, 12, tint, devicePixelRatioF()))));
            button->setIconSize(QSize(12, 12));
        }
        if (spec.title.empty()) button->setAccessibleName(QString::fromStdString(spec.symbol));
        // Copied so that the lambda holds a plain value. spec refers into banner_.buttons, which
        // the next apply() replaces while the button may live on.
        const WorkspaceBannerAction action = spec.action;
        connect(button, &QPushButton::clicked, this, [this, action] { emit triggered(action); });
        buttonRow_->addWidget(button, 0, Qt::AlignVCenter);
        buttons_.emplace_back(action, button);
    }
}

QPushButton* WorkspaceBannerStrip::button(WorkspaceBannerAction action) const {
    for (const auto& [a, button] : buttons_) {
        if (a == action) return button;
    }
    return nullptr;
}

void WorkspaceBannerStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF box = QRectF(rect());
    // Fill and border share the banner's tone and differ only in opacity, for example 0.14 and 0.5
    // for the state-file warnings, so a banner needs to choose just one colour.
    zanth::zanthFillShape(p, box, 10, zanth::zanthWithOpacity(banner_.tone, banner_.fillOpacity));
    zanth::zanthStrokeInside(p, box, 10, zanth::zanthWithOpacity(banner_.tone, banner_.borderOpacity));
}

// --- The stack ------------------------------------------------------------------------------------

WorkspaceBannersView::WorkspaceBannersView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // The reference to the slot lets the loop fill strips_ itself. Strips are added in index
    // order, which is the enum's order, so the enum fixes the stacking. They start hidden, and
    // hidden widgets take no room in the layout, so gaps appear only between shown strips.
    for (auto*& strip : strips_) {
        strip = new WorkspaceBannerStrip(this);
        strip->hide();
        column->addWidget(strip);
        connect(strip, &WorkspaceBannerStrip::triggered, this, [this](WorkspaceBannerAction a) { perform(a); });
    }
    // One signal for each value that WorkspaceBannerInputs::from reads. The braced list works
    // because these member pointers all have the same type; a signal with different parameters
    // would need its own connect.
    for (auto signal :
         {&FetchwellViewModel::languageChanged, &FetchwellViewModel::dependencyStatusChanged,
          &FetchwellViewModel::isInstallingMediaEngineChanged, &FetchwellViewModel::mediaEngineInstallStatusChanged,
          &FetchwellViewModel::detectedClipboardURLChanged, &FetchwellViewModel::awaitingSourceRefreshTaskChanged,
          &FetchwellViewModel::pendingQueueActionMessageChanged, &FetchwellViewModel::stateSaveProblemChanged,
          &FetchwellViewModel::unreadStateFileMovedToChanged}) {
        connect(&viewModel_, signal, this, &WorkspaceBannersView::refresh);
    }
    // The signals report later changes only, so whatever already holds at construction has to be
    // picked up here.
    refresh();
}

WorkspaceBannerStrip* WorkspaceBannersView::shownStrip(WorkspaceBannerKind kind) const {
    WorkspaceBannerStrip* strip = strips_[static_cast<std::size_t>(kind)];
    // isHidden() reflects the strip's own flag as set by refresh(). isVisible() would also be
    // false while the surrounding window is not on screen.
    return strip->isHidden() ? nullptr : strip;
}

// Recomputes every banner from a new snapshot. Strips whose kind is in the result are filled and
// shown; the rest are hidden but keep their last banner, ready to be reused.
void WorkspaceBannersView::refresh() {
    // Starts all false and has the same size as strips_. A new banner kind needs both arrays to
    // grow, since the kind's value is used as an index without a check.
    std::array<bool, 6> shown{};
    for (const WorkspaceBanner& banner : workspaceBanners(WorkspaceBannerInputs::from(viewModel_), accent_)) {
        const auto index = static_cast<std::size_t>(banner.kind);
        // Filled before being made visible below, so a strip never appears with its previous
        // content.
        strips_[index]->apply(banner);
        shown[index] = true;
    }
    bool any = false;
    for (std::size_t i = 0; i < strips_.size(); ++i) {
        strips_[i]->setVisible(shown[i]);
        any = any || shown[i];
    }
    // With no banner the stack hides itself too, so a layout holding it does not reserve space for
    // an empty widget.
    setVisible(any);
}

// Changes no strip directly. A banner disappears or changes only when the view model answers the
// call with one of the connected signals, which keeps the strips from disagreeing with it.
void WorkspaceBannersView::perform(WorkspaceBannerAction action) {
    switch (action) {
        // Install Now and Details open the same sheet and differ only in the last argument, true
        // for the first and false for the second.
        case WorkspaceBannerAction::installNow: viewModel_.openDependencySetupSheet(std::nullopt, true); return;
        case WorkspaceBannerAction::showSetupDetails: viewModel_.openDependencySetupSheet(std::nullopt, false); return;
        case WorkspaceBannerAction::downloadClipboardLink: viewModel_.acceptDetectedClipboardURL(); return;
        case WorkspaceBannerAction::dismissClipboardLink: viewModel_.dismissDetectedClipboardURL(); return;
        case WorkspaceBannerAction::pasteNewURL:
            // Looks the task up at click time, because the banner carries only its file name. If
            // no task is waiting any more, the click does nothing.
            if (const auto& task = viewModel_.awaitingSourceRefreshTask()) {
                viewModel_.setRefreshURLSheetTask(*task);
            }
            return;
        case WorkspaceBannerAction::cancelSourceRefresh: viewModel_.cancelAwaitingSourceRefresh(); return;
        case WorkspaceBannerAction::cancelPendingQueueAction: viewModel_.cancelPendingQueueAction(); return;
        case WorkspaceBannerAction::dismissStateNotRead: viewModel_.dismissUnreadStateNotice(); return;
    }
}

}  // namespace fetchwell
