/*
 * Shows the followed feeds with a form to follow another, or a notice when there are none. The
 * form's controls write into draft_, and refreshForm() writes draft_ back to them; follow() turns
 * the draft into a subscription and passes it to the view model. Rows emit their feed's id, the
 * screen calls the view model, and its change signals return to refresh(), which refills the queue
 * menu, then the form, then the rows. Row i shows subscription i, and rows are built in batches as
 * the scroll bar nears the end.
 */
#include "app/views/settings/SubscriptionsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/SettingsControls.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/coordinator/FeedSubscriptionService.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBusyIndicator.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassInputField.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/EnumText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::ZanthTextStyle;

namespace {

QString qSubscriptions(const std::string& text) { return QString::fromStdString(text); }

QString capsuleStyle(const QColor& color) {
    // Each marker stands twice, and arg() replaces every occurrence of the lowest one, so three
    // values fill both colours. A colour of 10, 20, 30 gives that text colour on a background of
    // the same colour at 0.14 opacity.
    return QStringLiteral(
               "QLabel { color: rgb(%1,%2,%3); background: rgba(%1,%2,%3,0.14); border-radius: 7px; "
               "padding: 1px 6px; }")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue());
}

QIcon subscriptionSymbolIcon(std::string_view symbol, const QColor& tint) {
    return QIcon(QPixmap::fromImage(workspaceSymbol(symbol, 14, tint, 2.0)));
}

}  // namespace

// Builds the row without a feed. id_, the texts and which of the badges show come from
// setSubscription(), which has to run before the row can report a meaningful id.
SubscriptionRow::SubscriptionRow(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);
    symbol_ = new WorkspaceSymbolView("play.rectangle.fill", 16, accent_, this);
    // A fixed width lines up the names whichever symbol the feed has.
    symbol_->setFixedWidth(26);
    row->addWidget(symbol_);

    auto* details = new QVBoxLayout();
    details->setSpacing(3);
    auto* titleLine = new QHBoxLayout();
    titleLine->setSpacing(6);
    name_ = new ElidedLabel(Qt::ElideRight, this);
    name_->setFont(zanth::zanthFont(13, QFont::DemiBold));
    zanth::zanthSetLabelColor(name_, ZanthGlassTokens::textPrimary());
    const QFont badgeFont = zanth::zanthFont(10.5, QFont::DemiBold);
    interval_ = zanth::zanthPlainLabel(QString(), badgeFont, accent_, this);
    interval_->setStyleSheet(capsuleStyle(accent_));
    // The night badge: the moon before the word, on a capsule of the warning colour.
    nightBadge_ = new QWidget(this);
    // The style sheet below selects this name, so the capsule's background does not spread to the
    // moon and the word inside it.
    nightBadge_->setObjectName("nightBadge");
    nightBadge_->setAttribute(Qt::WA_StyledBackground);
    const QColor warning = ZanthGlassTokens::warning();
    nightBadge_->setStyleSheet(QStringLiteral("QWidget#nightBadge { background: rgba(%1,%2,%3,0.14); "
                                              "border-radius: 7px; }")
                                   .arg(warning.red())
                                   .arg(warning.green())
                                   .arg(warning.blue()));
    auto* nightRow = new QHBoxLayout(nightBadge_);
    nightRow->setContentsMargins(6, 1, 6, 1);
    nightRow->setSpacing(3);
    nightRow->addWidget(new WorkspaceSymbolView("moon.stars.fill", 10, warning, nightBadge_));
    night_ = zanth::zanthPlainLabel(QString(), badgeFont, warning, nightBadge_);
    nightRow->addWidget(night_);
    count_ = zanth::zanthPlainLabel(QString(), zanth::zanthFont(10.5), ZanthGlassTokens::success(), this);
    // The badges follow the name; the room left over goes after them, and a long name gives way.
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    titleLine->addWidget(name_);
    titleLine->addWidget(interval_);
    titleLine->addWidget(nightBadge_);
    titleLine->addWidget(count_);
    // Takes the leftover width, which keeps the badges next to a short name instead of at the far
    // end.
    titleLine->addStretch(1);
    details->addLayout(titleLine);
    url_ = new ElidedLabel(Qt::ElideMiddle, this);
    url_->setFont(zanth::zanthFont(10.5, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    zanth::zanthSetLabelColor(url_, ZanthGlassTokens::textMuted());
    details->addWidget(url_);
    error_ = new ElidedLabel(Qt::ElideRight, this);
    error_->setFont(zanth::zanthFont(10.5));
    zanth::zanthSetLabelColor(error_, ZanthGlassTokens::danger());
    details->addWidget(error_);
    row->addLayout(details, 1);

    check_ = new QPushButton(this);
    check_->setFont(zanth::zanthFont(ZanthTextStyle::caption, QFont::Medium));
    // A child of the button and in no layout, so nothing places it automatically;
    // setSubscription() centres it by hand whenever it is shown.
    spinner_ = new zanth::ZanthBusyIndicator(14, ZanthGlassTokens::textSecondary(), check_);
    spinner_->hide();
    row->addWidget(check_);
    toggle_ = settingsToggle(accent_, this);
    row->addWidget(toggle_);
    delete_ = new QPushButton(this);
    delete_->setIcon(subscriptionSymbolIcon("trash", ZanthGlassTokens::textSecondary()));
    zanth::ZanthGlassButtonStyle::apply(delete_, false);
    row->addWidget(delete_);

    // The three lambdas read id_ when clicked, not when connected, so a row that has moved on to
    // another feed reports the right one. The switch uses clicked, which setChecked() does not
    // send.
    connect(check_, &QPushButton::clicked, this, [this] { emit checkRequested(id_); });
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { emit toggled(id_, on); });
    connect(delete_, &QPushButton::clicked, this, [this] { emit deleteRequested(id_); });
}

void SubscriptionRow::setSubscription(const FeedSubscription& subscription, bool isChecking,
                                      zanth::ZanthLanguage language) {
    // Everything the row displays depends on these three values. refreshRows() calls this for all
    // built rows on each change, so rows with nothing new stop at the comparison. Anything new
    // that the row shows has to be part of Shown, or its changes will not appear.
    Shown next{subscription, isChecking, language};
    if (shown_ == next) return;
    // next is moved from here, so the rest of the method reads the arguments.
    shown_ = std::move(next);
    id_ = subscription.id;
    // The kind picks the symbol and the enabled state its colour: a feed that is switched off
    // keeps its symbol but turns muted.
    const bool feed = subscription.kind == SubscriptionSourceKind::rssPodcastFeed;
    symbol_->setSymbol(feed ? drawableSymbol("waveform.circle.fill", "dot.radiowaves.up.forward")
                            : drawableSymbol("play.tv.fill", "play.rectangle.fill"),
                       subscription.isEnabled ? accent_ : ZanthGlassTokens::textMuted());
    name_->setFullText(qSubscriptions(subscription.name));
    interval_->setText(qSubscriptions(intervalLabel(subscription.checkIntervalMinutes, language)));
    night_->setText(qSubscriptions(zanth::zanthText("Night", "Gece", language)));
    nightBadge_->setVisible(subscription.onlyDuringNightWindow);
    const std::string count = queuedCountText(subscription.totalEnqueuedCount, language);
    count_->setText(qSubscriptions(count));
    // An empty text hides its label, so no blank gap is left in the title line; the error line
    // below works the same way.
    count_->setVisible(!count.empty());
    url_->setFullText(qSubscriptions(subscription.urlString));
    const std::string error = subscriptionErrorText(subscription);
    error_->setFullText(qSubscriptions(error));
    error_->setVisible(!error.empty());

    // While checking the button holds a spinner in place of its label and takes no clicks.
    const QString label = qSubscriptions(zanth::zanthText("Check Now", "Şimdi Tara", language));
    check_->setEnabled(!isChecking);
    check_->setText(isChecking ? QString() : label);
    check_->setIcon(isChecking ? QIcon() : subscriptionSymbolIcon("arrow.clockwise", ZanthGlassTokens::textPrimary()));
    zanth::ZanthGlassButtonStyle::apply(check_, !isChecking);
    if (isChecking) {
        // The button's own text is empty by now, so the size is taken from the label it would
        // carry, and fixing it keeps the button from shrinking. A label of 60 by 14 gives 104 by
        // 26, and a spinner 14 square then sits at 45, 6.
        const QSize size = check_->fontMetrics().size(0, label) + QSize(44, 12);
        check_->setFixedSize(size);
        spinner_->move((size.width() - spinner_->width()) / 2, (size.height() - spinner_->height()) / 2);
    } else {
        // setFixedSize() set both the minimum and the maximum, so both have to be released before
        // the button can follow its label again.
        check_->setMinimumSize(0, 0);
        check_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    spinner_->setVisible(isChecking);
    // The stored state is being shown, not changed by the user, so the switch's signals are held
    // back until the method ends.
    const QSignalBlocker blocker(toggle_);
    toggle_->setChecked(subscription.isEnabled);
}

// isVisibleTo(this) looks at the label relative to the row, so both texts are right even when the
// row is hidden or scrolled away. A hidden label counts as empty.
QString SubscriptionRow::countText() const { return count_->isVisibleTo(this) ? count_->text() : QString(); }
QString SubscriptionRow::errorText() const { return error_->isVisibleTo(this) ? error_->fullText() : QString(); }
QString SubscriptionRow::nameText() const { return name_->fullText(); }
const QWidget* SubscriptionRow::nameLabel() const { return name_; }
const QWidget* SubscriptionRow::intervalBadge() const { return interval_; }
const QWidget* SubscriptionRow::countLabel() const { return count_; }

void SubscriptionRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    zanth::zanthFillShape(painter, rect(), 10, ZanthGlassTokens::surface1());
}

SubscriptionsView::SubscriptionsView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    outer->addWidget(new zanth::ZanthGlassCard(16, 14, content, this));
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    title_ = settingsLabel(content, zanth::zanthFont(16, QFont::Bold, zanth::ZanthFontDesign::rounded),
                           ZanthGlassTokens::textPrimary(), true);
    subtitle_ =
        settingsLabel(content, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
    auto* header = new QVBoxLayout();
    header->setSpacing(2);
    header->addWidget(title_);
    header->addWidget(subtitle_);
    column->addLayout(header);

    // The Follow form.
    auto* form = new QWidget();
    auto* formRows = new QVBoxLayout(form);
    formRows->setContentsMargins(0, 0, 0, 0);
    formRows->setSpacing(8);
    auto* first = new QHBoxLayout();
    first->setSpacing(8);
    name_ = new QLineEdit(form);
    zanth::zanthGlassInputField(name_, 7, 7, 7);
    name_->setFixedWidth(190);
    url_ = new QLineEdit(form);
    zanth::zanthGlassInputField(url_, 7, 7, 7);
    url_->setFont(zanth::zanthFont(12, QFont::Normal, zanth::ZanthFontDesign::monospaced));
    follow_ = new QPushButton(form);
    follow_->setIcon(subscriptionSymbolIcon("plus.circle.fill", QColor(0, 0, 0, 230)));
    zanth::ZanthPrimaryButtonStyle::apply(follow_);
    first->addWidget(name_);
    first->addWidget(url_, 1);
    first->addWidget(follow_);
    formRows->addLayout(first);
    // The pickers wrap to a second line where the form is too narrow for them side by side.
    auto* second = new zanth::ZanthFlowLayout(10, 8);
    kind_ = settingsMenu(form);
    kind_->setFixedWidth(210);
    interval_ = settingsMenu(form);
    interval_->setFixedWidth(110);
    quality_ = settingsMenu(form);
    quality_->setFixedWidth(165);
    queue_ = settingsMenu(form);
    queue_->setFixedWidth(130);
    night_ = settingsToggle(accent_, form);
    night_->setFont(zanth::zanthFont(ZanthTextStyle::caption));
    // The list needs its type spelled out because menus and switch are different classes, from
    // which no common type is deduced. The order here is the order on screen.
    for (QWidget* control : std::initializer_list<QWidget*>{kind_, interval_, quality_, queue_, night_}) {
        second->addWidget(control);
    }
    formRows->addLayout(second);
    column->addWidget(new zanth::ZanthGlassCard(11, 10, form, content));

    // The list, or the empty state.
    scroll_ = new QScrollArea(content);
    // Tab goes to the feeds' controls, never to the frame around them.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // The host follows the viewport's width. With the horizontal bar off, a long name or address
    // is elided in its row instead of running out of sight.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* listHost = new QWidget();
    list_ = new QVBoxLayout(listHost);
    list_->setContentsMargins(0, 0, 4, 0);
    list_->setSpacing(8);
    // Stays the last item: refreshRows() inserts each row in front of it, and it pushes a short
    // list to the top.
    list_->addStretch(1);
    scroll_->setWidget(listHost);
    // setWidget() turns the fill back on: the card's own surface shows behind the entries.
    listHost->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    empty_ = new QWidget(content);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto* emptySymbol =
        new WorkspaceSymbolView("dot.radiowaves.up.forward", 30, zanth::zanthWithOpacity(accent_, 0.85), empty_);
    emptyColumn->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    emptyTitle_ = settingsLabel(empty_, zanth::zanthFont(ZanthTextStyle::callout, QFont::DemiBold),
                                ZanthGlassTokens::textPrimary(), true);
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyText_ =
        settingsLabel(empty_, zanth::zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), true);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setMaximumWidth(440);
    emptyColumn->addWidget(emptyTitle_);
    // Wrapped labels get their height from a width the layout gives them, not from alignment.
    auto* textRow = new QHBoxLayout();
    textRow->addStretch(1);
    // With 100 against 1 on either side the text gets nearly all the width until it reaches its
    // maximum of 440; the stretches share the rest and keep it centred.
    textRow->addWidget(emptyText_, 100);
    textRow->addStretch(1);
    emptyColumn->addLayout(textRow);
    emptyColumn->addStretch(1);
    column->addWidget(empty_, 1);

    // The form follows the user's own edits only: emptying the fields after Follow keeps the
    // kind the user had.
    connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) { draft_.name = text.toStdString(); });
    // editURL() may change more of the draft than the address, so the whole form is shown again,
    // including whether Follow is available.
    connect(url_, &QLineEdit::textEdited, this, [this](const QString& text) {
        draft_.editURL(text.toStdString());
        refreshForm();
    });
    // activated is sent for the user's choice and not for setCurrentIndex(), so refreshForm()
    // cannot write back into the draft. The form is refreshed because the quality menu is shown
    // for one of the two kinds only.
    connect(kind_, &QComboBox::activated, this, [this](int index) {
        draft_.kind = static_cast<SubscriptionSourceKind>(kind_->itemData(index).toInt());
        refreshForm();
    });
    connect(interval_, &QComboBox::activated, this,
            [this](int index) { draft_.intervalMinutes = interval_->itemData(index).toLongLong(); });
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        draft_.mediaQuality = static_cast<MediaQualityPreset>(quality_->itemData(index).toInt());
    });
    connect(queue_, &QComboBox::activated, this, [this](int index) {
        // The menu carries the queue's id as text. If it does not parse, the draft keeps the queue
        // it had.
        if (auto id = zanth::ZanthUUID::parse(queue_->itemData(index).toString().toStdString())) {
            draft_.selectedQueueID = *id;
        }
    });
    connect(night_, &QCheckBox::clicked, this, [this](bool on) { draft_.onlyDuringNightWindow = on; });
    connect(follow_, &QPushButton::clicked, this, &SubscriptionsView::follow);

    // The rows are built as the list scrolls to them: a long list opens with a screenful.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, &SubscriptionsView::growNearTheEnd);
    // A change of range matters as well as scrolling: when the first rows do not fill the window
    // the bar cannot move, and valueChanged alone would never bring the next ones. Each batch
    // changes the range and asks again, until more than a screen is left below or all feeds have
    // rows.
    connect(scroll_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &SubscriptionsView::growNearTheEnd);
    connect(&viewModel_, &FetchwellViewModel::settingsChanged, this, &SubscriptionsView::refresh);
    connect(&viewModel_, &FetchwellViewModel::checkingSubscriptionIDsChanged, this, &SubscriptionsView::refresh);
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &SubscriptionsView::refreshTexts);
    // Ends in refresh(), so this one call fills the texts, menus, form and rows. It comes last
    // because it touches nearly every widget made above.
    refreshTexts();
}

void SubscriptionsView::follow() {
    std::optional<FeedSubscription> subscription = draft_.addSubscription();
    // A draft that yields no subscription leaves the fields as typed, so the user can go on
    // editing.
    if (!subscription) return;
    viewModel_.addSubscription(std::move(*subscription));
    // clear() does not send textEdited, so emptying the fields leaves draft_ alone. refreshForm()
    // then shows the draft as addSubscription() left it.
    name_->clear();
    url_->clear();
    refreshForm();
}

// Runs at the start and on each change of language. The menus are refilled because their entries
// are translated, which loses their selection; the refresh() at the end restores it from draft_
// and also renames the queues and rows.
void SubscriptionsView::refreshTexts() {
    const auto language = viewModel_.language();
    auto text = [language](std::string_view en, std::string_view tr) {
        return qSubscriptions(zanth::zanthText(en, tr, language));
    };
    title_->setText(text("Channel, Playlist & Podcast Auto-Watcher", "Kanal, Playlist & Podcast Otomatik Takipçisi"));
    subtitle_->setText(
        text("Automatically check followed YouTube channels, playlists, or RSS/Podcast feeds and queue "
             "new episodes without duplicates.",
             "Takip ettiğiniz YouTube kanallarını, oynatma listelerini veya RSS/Podcast beslemelerini "
             "tarayıp yeni içerikleri mükerrer olmadan otomatik indirir."));
    name_->setPlaceholderText(text("Label (e.g. Tech Podcast)", "Ad (örn. Teknoloji Kanalı)"));
    url_->setPlaceholderText(text("YouTube Channel / Playlist URL or RSS .xml URL…",
                                  "YouTube Kanal / Playlist URL veya RSS .xml bağlantısı…"));
    follow_->setText(text("Follow", "Takip Et"));
    night_->setText(text("Night Window Only", "Yalnızca Gece Modu"));
    emptyTitle_->setText(
        text("No Active Channel or Podcast Subscriptions", "Henüz Takip Edilen Kanal veya Podcast Yok"));
    emptyText_->setText(
        text("Add any YouTube channel, playlist, or RSS podcast URL above. Background polling stays completely off "
             "(0% CPU) until you add a feed.",
             "Yukarıdan bir YouTube kanalı, oynatma listesi veya RSS podcast bağlantısı ekleyin. Takip eklenmediği "
             "sürece arka plan taraması tamamen kapalı kalır (%0 CPU)."));
    {
        // Clearing and refilling moves the current entry several times, and none of these moves is
        // a choice by the user.
        const QSignalBlocker a(kind_), b(interval_), c(quality_);
        kind_->clear();
        kind_->addItem(text("YouTube Channel / Playlist", "YouTube Kanalı / Oynatma Listesi"),
                       static_cast<int>(SubscriptionSourceKind::youtubeChannelOrPlaylist));
        kind_->addItem(text("RSS / Podcast Feed", "RSS / Podcast Beslemesi"),
                       static_cast<int>(SubscriptionSourceKind::rssPodcastFeed));
        fitMenuToChoices(kind_, 210);
        interval_->clear();
        for (std::int64_t minutes : FeedSubscription::intervalOptionsMinutes) {
            // Stored as qlonglong, the same type refreshForm() searches for and the interval
            // handler reads back. Change all three together.
            interval_->addItem(qSubscriptions(intervalLabel(minutes, language)),
                               QVariant::fromValue<qlonglong>(minutes));
        }
        quality_->clear();
        for (MediaQualityPreset preset : zanth::allEnumCases<MediaQualityPreset>()) {
            quality_->addItem(qSubscriptions(label(preset, language)), static_cast<int>(preset));
        }
    }
    refresh();
}

// Goes one way, from draft_ to the controls, with their signals blocked. Run it after anything
// that changes the draft or refills a menu.
void SubscriptionsView::refreshForm() {
    const QSignalBlocker a(kind_), b(interval_), c(quality_), d(queue_), e(night_);
    // The entry is found by its data, so the order of the menu and its translated labels do not
    // matter. findData() gives -1 for a value the menu lacks, and the menu then shows no choice.
    kind_->setCurrentIndex(kind_->findData(static_cast<int>(draft_.kind)));
    interval_->setCurrentIndex(interval_->findData(QVariant::fromValue<qlonglong>(draft_.intervalMinutes)));
    quality_->setCurrentIndex(quality_->findData(static_cast<int>(draft_.mediaQuality)));
    // Hiding the menu leaves draft_.mediaQuality as it is, so switching the kind to a feed and
    // back brings the same quality up again.
    quality_->setVisible(draft_.kind == SubscriptionSourceKind::youtubeChannelOrPlaylist);
    queue_->setCurrentIndex(queue_->findData(qSubscriptions(draft_.selectedQueueID.uuidString())));
    // With a single queue there is nothing to choose, so the menu appears from two on.
    queue_->setVisible(queue_->count() >= 2);
    night_->setChecked(draft_.onlyDuringNightWindow);
    follow_->setEnabled(draft_.canFollow());
}

// Called for each change of settings or of the running checks. The queue menu has to be refilled
// before refreshForm(), which looks up the draft's queue among its entries.
void SubscriptionsView::refresh() {
    const FetchwellSettings& settings = viewModel_.settings();
    const auto language = viewModel_.language();
    {
        // clear() drops the selected queue, and the first entry added becomes current. Neither is
        // the user's choice, and refreshForm() puts the draft's queue back.
        const QSignalBlocker blocker(queue_);
        queue_->clear();
        for (const DownloadQueueProfile& queue : settings.queues) {
            queue_->addItem(qSubscriptions(queue.displayName(language)), qSubscriptions(queue.id.uuidString()));
        }
    }
    refreshForm();
    refreshRows();
}

void SubscriptionsView::growNearTheEnd() {
    const QScrollBar* bar = scroll_->verticalScrollBar();
    // Ends the growth once each feed has a row. Without it, the range change that follows new rows
    // could go on asking for more.
    if (rows_.size() >= viewModel_.settings().subscriptions.size()) return;
    // Less than a screen left below what is in view: the next rows join.
    if (bar->value() < bar->maximum() - scroll_->viewport()->height()) return;
    // Counted from the rows that exist, not from the old limit, so one step adds at most one batch
    // even if deletions have left the limit far above the number of rows.
    builtLimit_ = rows_.size() + kRowsPerBuild;
    refreshRows();
}

// Brings the number of rows in line with the feeds, then refills them by position. Deleting a feed
// in the middle therefore removes the last row if fewer are needed, and the feeds after the gap
// move up one row each.
void SubscriptionsView::refreshRows() {
    const auto language = viewModel_.language();
    const auto& subscriptions = viewModel_.settings().subscriptions;
    // The first batch is the least the limit can be. It is not lowered when feeds go away, so a
    // list the user has scrolled down keeps its rows on the next refresh.
    builtLimit_ = std::max(builtLimit_, kRowsPerBuild);
    // With a limit of 20, 50 feeds get 20 rows and 12 feeds get 12.
    const std::size_t built = std::min(subscriptions.size(), builtLimit_);
    while (rows_.size() > built) {
        // Later: the row whose delete button asked for this is still inside its click.
        rows_.back()->hide();
        // The row also leaves rows_ right away, so the loops below cannot reach a widget that is
        // waiting to be deleted.
        rows_.back()->deleteLater();
        rows_.pop_back();
    }
    while (rows_.size() < built) {
        // Created without a parent; inserting it into the layout gives it to the list's host,
        // which then owns it. The connections are made once here and stay valid when the row shows
        // another feed, because the id comes with the signal.
        auto* row = new SubscriptionRow(accent_);
        connect(row, &SubscriptionRow::checkRequested, this,
                [this](const zanth::ZanthUUID& id) { viewModel_.checkSubscriptionNow(id); });
        connect(row, &SubscriptionRow::toggled, this,
                [this](const zanth::ZanthUUID& id, bool on) { viewModel_.toggleSubscription(id, on); });
        connect(row, &SubscriptionRow::deleteRequested, this,
                [this](const zanth::ZanthUUID& id) { viewModel_.deleteSubscription(id); });
        // The count of rows is the index just after the last one and before the closing stretch.
        list_->insertWidget(static_cast<int>(rows_.size()), row);
        rows_.push_back(row);
    }
    const TaskIDSet& checking = viewModel_.checkingSubscriptionIDs();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The loops above leave no more rows than feeds, so the index is valid in both. Feeds
        // beyond the built rows are picked up when their batch is built.
        rows_[i]->setSubscription(subscriptions[i], checking.count(subscriptions[i].id) != 0, language);
    }
    // The two calls test the same condition in opposite ways, so exactly one of list and notice
    // takes the space below the form.
    scroll_->setVisible(!subscriptions.empty());
    empty_->setVisible(subscriptions.empty());
}

}  // namespace fetchwell
