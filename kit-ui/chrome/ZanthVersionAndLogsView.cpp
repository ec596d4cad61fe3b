/*
 * Builds a page with an app's version details, release history and runtime log, and a version
 * badge that opens this page in a dialog. The constructors lay out widgets whose translatable
 * captions stay empty until applyTexts fills them, and no records are read until the page is
 * shown. Showing it runs reloadAll, which stores releases and log entries in members, and the fill
 * methods then rebuild the rows from those members. Level, refresh and clear clicks go back
 * through reloadLog, while a language change redraws from what is already stored. Page and badge
 * both get their feedback button from zanthMakeFeedbackButton, so a factory set by the host
 * applies to both.
 */
#include "kit-ui/chrome/ZanthVersionAndLogsView.h"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthBrandMark.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthGroundBackground.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthVersionBadge.h"
#include "kit-ui/emblems/ZanthAppIdentity.h"
#include "kit-ui/feedback/ZanthFeedbackButton.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/ZanthBundle.h"

namespace zanth {
namespace {

QString qsLogs(const std::string& text) { return QString::fromStdString(text); }

// Kept as a function-local static so that it exists on first use, even when a host sets the
// factory during static initialisation.
ZanthFeedbackButtonFactory& feedbackFactory() {
    static ZanthFeedbackButtonFactory factory;
    return factory;
}

QColor levelColor(ZanthLogLevel level) {
    switch (level) {
        case ZanthLogLevel::debug: return ZanthGlassTokens::textMuted();
        case ZanthLogLevel::info: return ZanthGlassTokens::success();
        case ZanthLogLevel::warn: return ZanthGlassTokens::warning();
        case ZanthLogLevel::error: return ZanthGlassTokens::danger();
    }
    // Reached only by a value outside the four enumerators; leaving out a default case lets the
    // compiler warn when a level is added.
    return ZanthGlassTokens::textMuted();
}

// A rounded panel in `fill` behind its children.
class Panel : public QWidget {
public:
    Panel(QColor fill, double radius, QWidget* parent = nullptr)
        : QWidget(parent), fill_(std::move(fill)), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        zanthFillShape(painter, rect(), radius_, fill_);
    }

private:
    QColor fill_;
    double radius_;
};

// A card's title beside its symbol; `label` receives the title's label, whose text the view sets.
QWidget* titleRow(const std::string& symbol, const QColor& color, QWidget* parent, QLabel*& label) {
    // The label starts empty and is handed back through the reference, so the caller's member is
    // valid as soon as this returns and applyTexts can write to it.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new ZanthSymbolView(symbol, 15, color, row));
    label = zanthPlainLabel(QString(), zanthFont(ZanthTextStyle::headline), color, row);
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    return row;
}

// An empty title gives an icon-only button until someone sets its text. The fixed size policy
// keeps buttons at their hint, so a longer translation widens the button instead of being
// squeezed.
QPushButton* glassButton(const QString& title, const std::string& symbol, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setIcon(QIcon(QPixmap::fromImage(zanthChromeSymbol(symbol, 12, ZanthGlassTokens::textPrimary(), 2.0))));
    b->setIconSize(QSize(12, 12));
    ZanthGlassButtonStyle::apply(b, false);
    b->setFont(zanthFont(ZanthTextStyle::caption));
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

// Deleting a layout item does not delete its widget, so both are deleted. This suits lists that
// hold widgets directly: for a nested layout, widget() is null and the widgets inside would stay
// behind. Deletion is immediate, so never call it from a signal of a widget inside the list; the
// buttons that lead here sit outside both lists.
void clearLayout(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

}  // namespace

// Affects buttons made from now on. An empty function brings back the built-in button.
void zanthSetFeedbackButtonFactory(ZanthFeedbackButtonFactory factory) { feedbackFactory() = std::move(factory); }

// The result may be null when the host's factory declines to supply a button, so callers test it
// before adding it to a layout.
QWidget* zanthMakeFeedbackButton(const std::string& appName, const ZanthAppVersion& version, ZanthLanguage language,
                                 bool compactIcon, QWidget* parent) {
    const auto& factory = feedbackFactory();
    if (factory) return factory(appName, version, language, compactIcon, parent);
    return new ZanthFeedbackButton(
        appName, version, ZanthFeedbackKind::feature, language,
        compactIcon ? ZanthFeedbackButtonStyle::compactIcon : ZanthFeedbackButtonStyle::labeledPill, std::nullopt,
        parent);
}

// --- Page --------------------------------------------------------------------------------------------

ZanthVersionAndLogsView::ZanthVersionAndLogsView(std::string appName, ZanthAppVersion version, ZanthAppLogger& logger,
                                                 ZanthProductPalette palette, ZanthLanguage language,
                                                 std::vector<ZanthReleaseLogRecord> fallbackReleases,
                                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      logger_(logger),
      palette_(palette),
      language_(language),
      fallbackReleases_(std::move(fallbackReleases)),
      onClose_(std::move(onClose)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    auto* column = new QWidget();
    column->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(18, 18, 18, 18);
    layout->setSpacing(16);
    // A close callback marks a page that stands on its own: only then are there a header, an
    // Escape shortcut and a painted ground. Without one, headerTitle_ and close_ stay null.
    if (onClose_) layout->addWidget(buildHeader());
    layout->addWidget(buildVersionCard());
    layout->addWidget(buildReleaseCard());
    layout->addWidget(buildLogsCard());
    layout->addStretch(1);
    // The scroll area takes ownership of the column, which is why the column was created without a
    // parent.
    scroll->setWidget(column);
    column->setAutoFillBackground(false);  // setWidget turns it on; the ground or the host shows through
    outer->addWidget(scroll);
    // Has to come after all the build calls, because it writes to the labels and buttons they
    // create without checking them, apart from the header title.
    applyTexts();
}

std::string ZanthVersionAndLogsView::text(const char* en, const char* tr) const { return zanthText(en, tr, language_); }

// Keeps the filter and the stored lists. Setting the current language again returns early, so no
// rows are rebuilt for nothing.
void ZanthVersionAndLogsView::setLanguage(ZanthLanguage language) {
    if (language == language_) return;
    language_ = language;
    applyTexts();
    // The records and entries already read are drawn again in the new language; nothing is read.
    fillReleases();
    // Log rows hold no translated text, so they can stay. Only the placeholder for an empty list
    // depends on the language.
    if (entries_.empty()) fillEntries();
    // The feedback component's button follows; a host's button is asked of the host again.
    if (auto* feedback = qobject_cast<ZanthFeedbackButton*>(feedback_.data())) {
        feedback->setLanguage(language_);
    } else if (feedback_) {
        // The old button is kept until its successor is made, because the new one needs the same
        // parent and takes its place in the row. If the host now returns null, the slot is simply
        // removed.
        QWidget* old = feedback_;
        QWidget* made = zanthMakeFeedbackButton(appName_, version_, language_, false, old->parentWidget());
        if (made) {
            made->setObjectName("feedbackSlot");
            chips_->replaceWidget(old, made);
        } else {
            chips_->removeWidget(old);
        }
        // Leaving the layout does not hide a widget, and deleteLater waits for the event loop, so
        // without hide() the old button could be drawn over the new one for a moment.
        old->hide();
        old->deleteLater();
        feedback_ = made;
    }
}

void ZanthVersionAndLogsView::applyTexts() {
    // Null on a page without a header.
    if (headerTitle_) headerTitle_->setText(qsLogs(appName_ + " · " + text("Version & Logs", "Sürüm & Loglar")));
    versionTitle_->setText(qsLogs(text("Version & Release Info", "Sürüm Bilgileri")));
    description_->setText(
        qsLogs(text("Application version details, full release changelog from initial "
                    "release to latest, and runtime logs.",
                    "Uygulama sürüm bilgileri, ilk sürümden son sürüme kadar tüm "
                    "değişiklik geçmişi ve çalışma logları.")));
    versionChipTitle_->setText(qsLogs(text("Version", "Sürüm") + ":"));
    releaseTitle_->setText(qsLogs(text("Release History (CHANGELOG)", "Sürüm Geçmişi (Değişiklik Logu)")));
    logsTitle_->setText(qsLogs(text("Rotating Runtime Logs", "Uygulama Çalışma Logları")));
    // Only the first segment is translated; the other three keep the level names given when they
    // were built.
    levels_[0]->setText(qsLogs(text("All", "Tümü")));
    refresh_->setToolTip(qsLogs(text("Refresh logs", "Logları yenile")));
    // The caption depends on copied_, so a language change after copying shows the translated
    // "Copied" and not "Copy".
    copy_->setText(qsLogs(copied_ ? text("Copied", "Kopyalandı") : text("Copy", "Kopyala")));
    folder_->setText(qsLogs(text("Folder", "Klasör")));
    clear_->setText(qsLogs(text("Clear", "Temizle")));
}

QWidget* ZanthVersionAndLogsView::buildHeader() {
    auto* header = new QWidget();
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // A name that resolves to no known identity gets the mark of the running app instead.
    const auto identity = ZanthAppIdentity::resolve(appName_);
    row->addWidget(new ZanthBrandMark(
        24, identity ? ZanthBrandMarkStyle::app(*identity) : ZanthBrandMarkStyle::currentApp(), header));
    headerTitle_ = zanthPlainLabel(QString(), zanthFont(16, QFont::Bold), Qt::white, header);
    row->addWidget(headerTitle_, 1);
    close_ = new QToolButton(header);
    close_->setAutoRaise(true);
    close_->setIcon(
        QIcon(QPixmap::fromImage(zanthChromeSymbol("xmark.circle.fill", 18, ZanthGlassTokens::textSecondary(), 2.0))));
    close_->setIconSize(QSize(18, 18));
    close_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    close_->setCursor(Qt::PointingHandCursor);
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onClose_) onClose_();
    });
    row->addWidget(close_);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Escape closes the page only while the focus is on it or on one of its children, so other
    // parts of the same window keep their own use of the key.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (onClose_) onClose_();
    });
    return header;
}

QWidget* ZanthVersionAndLogsView::buildVersionCard() {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const QColor accent = accentColor(palette_);

    auto* top = new QHBoxLayout();
    top->setSpacing(10);
    top->addWidget(titleRow("tag.fill", accent, content, versionTitle_), 1);
    top->addWidget(new ZanthVersionBadge(version_, true, content));
    column->addLayout(top);

    description_ =
        zanthPlainLabel(QString(), zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary(), content);
    description_->setWordWrap(true);
    column->addWidget(description_);

    auto* chips = new QHBoxLayout();
    // Remembered so that setLanguage can swap the feedback button in place.
    chips_ = chips;
    chips->setSpacing(12);
    // Makes one "title: value" pill. The title label goes out through the reference because its
    // text is set later, while the value is fixed here.
    auto chip = [content](QLabel*& title, const std::string& value) {
        auto* panel = new Panel(ZanthGlassTokens::surface2(), 6, content);
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(8, 4, 8, 4);
        row->setSpacing(4);
        title = zanthPlainLabel(QString(), zanthFont(10.5), ZanthGlassTokens::textMuted(), panel);
        row->addWidget(title);
        row->addWidget(zanthPlainLabel(qsLogs(value), zanthFont(10.5, QFont::Bold, ZanthFontDesign::monospaced),
                                       ZanthGlassTokens::textPrimary(), panel));
        panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        return panel;
    };
    chips->addWidget(chip(versionChipTitle_, "v" + version_.shortVersion));
    // A local is enough, because "Build:" reads the same in both languages and is never set again.
    QLabel* buildTitle = nullptr;
    chips->addWidget(chip(buildTitle, "#" + version_.buildNumber));
    buildTitle->setText(QStringLiteral("Build:"));
    chips->addStretch(1);
    // With no button from the host, feedback_ stays null and setLanguage has nothing to replace.
    if (QWidget* feedback = zanthMakeFeedbackButton(appName_, version_, language_, false, content)) {
        feedback->setObjectName("feedbackSlot");
        chips->addWidget(feedback);
        feedback_ = feedback;
    }
    auto* file = zanthPlainLabel(qsLogs(logger_.currentLogFileURL().filename().string()),
                                 zanthFont(10.5, QFont::Normal, ZanthFontDesign::monospaced),
                                 ZanthGlassTokens::textMuted(), content);
    chips->addWidget(file);
    column->addLayout(chips);
    return new ZanthGlassCard(16, 14, content);
}

QWidget* ZanthVersionAndLogsView::buildReleaseCard() {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(titleRow("clock.arrow.circlepath", ZanthGlassTokens::textPrimary(), content, releaseTitle_));
    // The rows get a layout of their own, so clearLayout can empty it without touching the card's
    // title.
    releaseList_ = new QVBoxLayout();
    releaseList_->setSpacing(12);
    column->addLayout(releaseList_);
    return new ZanthGlassCard(16, 14, content);
}

QWidget* ZanthVersionAndLogsView::buildLogsCard() {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // Title and controls share a line when they fit; otherwise the controls wrap below the title.
    auto* bar = new QWidget(content);
    auto* flow = new ZanthFlowLayout(8, 8, bar);
    QWidget* title = titleRow("doc.text.magnifyingglass", ZanthGlassTokens::textPrimary(), bar, logsTitle_);
    // titleRow turns wrapping on. Here the title must stay on one line, so that the flow layout
    // judges by its full width whether the controls fit beside it.
    logsTitle_->setWordWrap(false);
    flow->addWidget(title);
    auto* controls = new QWidget(bar);
    auto* toolbar = new QHBoxLayout(controls);
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->setSpacing(8);
    flow->addWidget(controls);
    auto* segments = new QWidget(controls);
    // The four expanding segments share this width, about 57 pixels each, so a translated first
    // caption does not shift the buttons after them.
    segments->setFixedWidth(230);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the one before, and
    // clicking the checked segment leaves it checked.
    auto* group = new QButtonGroup(segments);
    // The first segment's title is the view's to set, in its language.
    const std::array<const char*, 4> names{"", "INFO+", "WARN+", "ERROR"};
    // The index i ties together the caption, the group id, levels_[i] and allLogLevels()[i].
    // Segment 2, for example, reads "WARN+" and passes allLogLevels()[2], so the captions must
    // stay in the order of that list, and both need four items.
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(segments);
        b->setText(QString::fromLatin1(names[i]));
        b->setCheckable(true);
        // The first segment starts checked, so the starting value of minimumLevel_ has to be the
        // first level in allLogLevels().
        b->setChecked(i == 0);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setFont(zanthFont(ZanthTextStyle::caption, QFont::DemiBold));
        b->setStyleSheet(QStringLiteral(
            "QToolButton { color: rgba(255,255,255,184); background: rgba(255,255,255,26); border: 1px solid "
            "rgba(255,255,255,36); padding: 3px 4px; }"
            "QToolButton:checked { color: rgba(255,255,255,245); background: rgba(255,255,255,56); }"));
        group->addButton(b, i);
        segmentRow->addWidget(b);
        levels_[i] = b;
        // Connected to clicked and not to toggled: setMinimumLevel calls setChecked, which emits
        // toggled but not clicked, so the handler does not call itself again.
        connect(b, &QToolButton::clicked, this, [this, i] { setMinimumLevel(allLogLevels()[i]); });
    }
    toolbar->addWidget(segments);
    // Stays without a caption; applyTexts gives it only a tooltip, while the three buttons after
    // it receive text.
    refresh_ = glassButton(QString(), "arrow.clockwise", controls);
    refresh_->setObjectName("refreshButton");
    connect(refresh_, &QPushButton::clicked, this, &ZanthVersionAndLogsView::reloadLog);
    toolbar->addWidget(refresh_);
    copy_ = glassButton(QString(), "doc.on.doc", controls);
    connect(copy_, &QPushButton::clicked, this, &ZanthVersionAndLogsView::copyLog);
    toolbar->addWidget(copy_);
    folder_ = glassButton(QString(), "folder", controls);
    folder_->setObjectName("folderButton");
    connect(folder_, &QPushButton::clicked, this, &ZanthVersionAndLogsView::revealFolder);
    toolbar->addWidget(folder_);
    clear_ = glassButton(QString(), "trash", controls);
    clear_->setObjectName("clearButton");
    connect(clear_, &QPushButton::clicked, this, &ZanthVersionAndLogsView::clearLog);
    toolbar->addWidget(clear_);
    column->addWidget(bar);

    entryList_ = new QVBoxLayout();
    entryList_->setSpacing(4);
    column->addLayout(entryList_);
    return new ZanthGlassCard(16, 14, content);
}

// Null when the page was built without a close callback.
QAbstractButton* ZanthVersionAndLogsView::closeButton() const { return close_.data(); }

// Takes the eight characters after the 'T', so a stamp ending in "T14:03:22.518Z" gives
// "14:03:22", with no change of time zone. Without a 'T' the first eight characters are used. A
// short or empty stamp gives what there is, because substr accepts a start equal to the length.
std::string ZanthVersionAndLogsView::timeText(const std::string& timestamp) {
    const auto t = timestamp.find('T');
    if (t != std::string::npos) return timestamp.substr(t + 1, 8);
    return timestamp.substr(0, 8);
}

void ZanthVersionAndLogsView::reloadAll() {
    releases_ = ZanthReleaseLogReader::loadBundled(appName_, ZanthBundle::main());
    // The fallback is copied and not moved, since it is needed again each time the page is shown
    // and the bundle yields no records.
    if (releases_.empty()) releases_ = fallbackReleases_;
    fillReleases();
    reloadLog();
}

// Reads with the current level filter and replaces the stored entries as a whole, so rows and
// entries_ stay in step.
void ZanthVersionAndLogsView::reloadLog() {
    entries_ = logger_.recentEntries(kShownEntries, minimumLevel_);
    fillEntries();
}

void ZanthVersionAndLogsView::setMinimumLevel(ZanthLogLevel level) {
    minimumLevel_ = level;
    // Needed when the level is not set by a click; after a click the group has already switched.
    // An exclusive group refuses to uncheck its checked button, so going from segment 0 to 2
    // ignores the false for 0, and the true for 2 then unchecks 0.
    for (int i = 0; i < 4; ++i) levels_[i]->setChecked(allLogLevels()[i] == level);
    reloadLog();
}

// Asks the logger again instead of collecting the visible rows. The copy therefore follows the
// level filter, but has its own entry limit and can hold entries written since the last reload.
void ZanthVersionAndLogsView::copyLog() {
    QGuiApplication::clipboard()->setText(
        QString::fromStdString(logger_.exportPlainText(kCopiedEntries, minimumLevel_)));
    copied_ = true;
    applyTexts();
}

void ZanthVersionAndLogsView::revealFolder() { logger_.revealInFinder(); }

void ZanthVersionAndLogsView::clearLog() {
    logger_.clear();
    // Reads back from the logger after clearing, so the list shows what the logger now holds and
    // not an assumed empty state.
    reloadLog();
}

// Rebuilds every block from releases_ without reading anything, which lets setLanguage call it
// alone. Summary and details are looked up in the current language each time.
void ZanthVersionAndLogsView::fillReleases() {
    clearLayout(releaseList_);
    if (releases_.empty()) {
        releaseList_->addWidget(zanthPlainLabel(qsLogs(text("No release log records found for this build.",
                                                            "Bu derleme için sürüm geçmişi kaydı bulunamadı.")),
                                                zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary()));
        return;
    }
    const QColor accent = accentColor(palette_);
    for (const ZanthReleaseLogRecord& record : releases_) {
        // Created without a parent; it gets one when it is added to the list at the end of the
        // loop.
        auto* block = new Panel(ZanthGlassTokens::surface1(), 10);
        block->setObjectName("release");
        auto* column = new QVBoxLayout(block);
        column->setContentsMargins(10, 10, 10, 10);
        column->setSpacing(5);
        auto* first = new QHBoxLayout();
        first->setSpacing(8);
        first->addWidget(zanthPlainLabel(qsLogs("v" + record.toVersion),
                                         zanthFont(12, QFont::Bold, ZanthFontDesign::monospaced), accent, block));
        // Build 42 gives "Build 42 · " followed by the bump kind, a slash and the section.
        first->addWidget(zanthPlainLabel(
            qsLogs("Build " + std::to_string(record.toBuild) + " · " + record.bumpKind + "/" + record.section),
            zanthFont(10.5, QFont::Normal, ZanthFontDesign::monospaced), ZanthGlassTokens::textSecondary(), block));
        first->addStretch(1);
        first->addWidget(zanthPlainLabel(qsLogs(record.shortDate()),
                                         zanthFont(10.5, QFont::Normal, ZanthFontDesign::monospaced),
                                         ZanthGlassTokens::textMuted(), block));
        column->addLayout(first);
        const std::string summary = record.localizedSummary(language_);
        // A record without a summary in this language gets no label, so no empty line is left
        // between its first row and its details.
        if (!summary.empty()) {
            auto* label = zanthPlainLabel(qsLogs(summary), zanthFont(ZanthTextStyle::caption, QFont::Medium),
                                          ZanthGlassTokens::textPrimary(), block);
            label->setWordWrap(true);
            label->setObjectName("summary");
            column->addWidget(label);
        }
        for (const std::string& line : record.localizedDetails(language_)) {
            auto* label =
                zanthPlainLabel(qsLogs("• " + line), zanthFont(10.5), ZanthGlassTokens::textSecondary(), block);
            label->setWordWrap(true);
            column->addWidget(label);
        }
        releaseList_->addWidget(block);
    }
}

// Discards all the rows and builds new ones from entries_, or shows a single placeholder when
// there are none.
void ZanthVersionAndLogsView::fillEntries() {
    clearLayout(entryList_);
    if (entries_.empty()) {
        auto* none = zanthPlainLabel(
            qsLogs(text("No runtime log entries match the filter yet.", "Filtreye uyan çalışma logu henüz yok.")),
            zanthFont(ZanthTextStyle::caption), ZanthGlassTokens::textSecondary());
        none->setContentsMargins(0, 8, 0, 8);
        entryList_->addWidget(none);
        return;
    }
    const QColor category = zanthFadedBy(accentColor(palette_), 0.9);
    for (const ZanthLogEntry& entry : entries_) {
        auto* row = new Panel(zanthFadedBy(ZanthGlassTokens::surface1(), 0.65), 6);
        row->setObjectName("entry");
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(6, 3, 6, 3);
        layout->setSpacing(8);
        // Fixed widths make the columns line up, since each row has its own layout. The message
        // starts at 220 pixels in every row: 6 margin, then 66, 42 and 82 for the cells, with 8
        // after each. When changing a width or font, check that the text still fits.
        auto fixed = [&](const std::string& value, const QFont& font, const QColor& color, int width) {
            auto* label = zanthPlainLabel(qsLogs(value), font, color, row);
            label->setFixedWidth(width);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            layout->addWidget(label, 0, Qt::AlignTop);
            return label;
        };
        fixed(timeText(entry.timestamp), zanthFont(10, QFont::Normal, ZanthFontDesign::monospaced),
              ZanthGlassTokens::textMuted(), 66)
            ->setObjectName("time");
        fixed(std::string(label(entry.level)), zanthFont(9.5, QFont::Bold, ZanthFontDesign::monospaced),
              levelColor(entry.level), 42);
        QLabel* cat =
            fixed("[" + entry.category + "]", zanthFont(10, QFont::Normal, ZanthFontDesign::monospaced), category, 82);
        // A long category is cut off by the fixed width, so the tooltip carries the whole name.
        cat->setToolTip(qsLogs(entry.category));
        QString message = qsLogs(entry.message);
        // A message of exactly kShownMessageChars stays whole; a longer one is cut to that length
        // and the ellipsis is added on top. This limits the layout work for one huge entry, and
        // entry.message itself is not changed.
        if (message.size() > kShownMessageChars) message = message.left(kShownMessageChars) + QStringLiteral("…");
        // From here to the end of the loop body this local hides the member function text(), so
        // translated strings cannot be fetched below it by that name.
        auto* text = zanthPlainLabel(message, zanthFont(11), ZanthGlassTokens::textPrimary(), row);
        text->setObjectName("message");
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A wrapping label normally refuses to be narrower than its longest word. An explicit
        // minimum of 1 overrides that, so a long path or token cannot push the row past the
        // viewport, where horizontal scrolling is turned off.
        text->setMinimumWidth(1);
        layout->addWidget(text, 1);
        entryList_->addWidget(row);
    }
}

void ZanthVersionAndLogsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimised window is
    // restored, and do not cause a new read. Each show() by the program does, so a page that was
    // hidden comes back with current data.
    if (!event->spontaneous()) reloadAll();
}

void ZanthVersionAndLogsView::paintEvent(QPaintEvent*) {
    if (!onClose_) return;  // the host's background shows through
    QPainter painter(this);
    ZanthGroundBackground::paintGround(painter, rect(), palette_, layoutDirection());
}

// --- Badge button ------------------------------------------------------------------------------------

namespace {

// A button that leaves its whole look to a child badge and adds only the click, cursor and size.
class BadgeButton : public QAbstractButton {
public:
    BadgeButton(ZanthAppVersion version, bool showBuild, QWidget* parent)
        : QAbstractButton(parent), badge_(new ZanthVersionBadge(std::move(version), showBuild, this)) {
        // The badge covers the button, so it must let mouse events through; otherwise it would
        // receive the presses and clicked would not fire.
        badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // There is no layout to size the button, so it takes the badge's size hint once, here.
        setFixedSize(badge_->sizeHint());
    }
    QSize sizeHint() const override { return badge_->sizeHint(); }

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is required. It is empty
    // because the child badge paints itself.
    void paintEvent(QPaintEvent*) override {}

private:
    ZanthVersionBadge* badge_;
};

}  // namespace

ZanthVersionBadgeButton::ZanthVersionBadgeButton(std::string appName, ZanthAppVersion version, ZanthAppLogger* logger,
                                                 ZanthProductPalette palette, ZanthLanguage language, bool showBuild,
                                                 bool showFeedbackButton, QWidget* parent)
    : QWidget(parent),
      appName_(std::move(appName)),
      version_(std::move(version)),
      logger_(logger != nullptr ? logger : &ZanthAppLogger::shared(appName_)),
      palette_(palette),
      language_(language) {
    // A null logger has already been replaced by the shared one for this app. That initialiser
    // reads the member appName_, as the argument was moved from, so appName_ must be declared
    // before logger_. A logger passed in is kept as a pointer and must outlive this widget.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // Must exist before applyTooltip, which writes to it unchecked.
    badge_ = new BadgeButton(version_, showBuild, this);
    applyTooltip();
    connect(badge_, &QAbstractButton::clicked, this, &ZanthVersionBadgeButton::openSheet);
    row->addWidget(badge_);
    if (showFeedbackButton) {
        // Asks for the compact icon, where the page asks for the labelled pill. setLanguage must
        // pass the same flag when it makes a replacement.
        if (QWidget* feedback = zanthMakeFeedbackButton(appName_, version_, language_, true, this)) {
            feedback->setObjectName("feedbackSlot");
            row->addWidget(feedback);
            feedback_ = feedback;
        }
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ZanthVersionBadgeButton::applyTooltip() {
    // The tooltip names the build whatever the badge shows.
    const std::string tag = "v" + version_.shortVersion + " (" + version_.buildNumber + ")";
    // Version 1.4.0 with build 42 gives "Version v1.4.0 (42)" and then the hint to click.
    badge_->setToolTip(
        qsLogs(zanthText("Version " + tag + " — Click to view Release History & Logs",
                         "Sürüm " + tag + " — Sürüm Geçmişi ve Logları görmek için tıklayın", language_)));
}

// Used both when the sheet is opened and when the language changes, so the two titles cannot drift
// apart.
QString ZanthVersionBadgeButton::sheetTitle() const {
    return qsLogs(appName_ + " · " + zanthText("Version & Logs", "Sürüm & Loglar", language_));
}

// Updates tooltip, feedback button and any open sheet in place, so a sheet being read is neither
// closed nor reloaded.
void ZanthVersionBadgeButton::setLanguage(ZanthLanguage language) {
    if (language == language_) return;
    language_ = language;
    applyTooltip();
    if (auto* feedback = qobject_cast<ZanthFeedbackButton*>(feedback_.data())) {
        feedback->setLanguage(language_);
    } else if (feedback_) {
        QWidget* old = feedback_;
        QWidget* made = zanthMakeFeedbackButton(appName_, version_, language_, true, this);
        if (made) {
            made->setObjectName("feedbackSlot");
            layout()->replaceWidget(old, made);
        } else {
            layout()->removeWidget(old);
        }
        old->hide();
        old->deleteLater();
        feedback_ = made;
    }
    // An open sheet follows with its filter and lists as they are.
    if (sheet_) {
        sheet_->setWindowTitle(sheetTitle());
        // The page is not kept in a member, so it is looked up among the dialog's children.
        if (auto* page = sheet_->findChild<ZanthVersionAndLogsView*>()) page->setLanguage(language_);
    }
}

// At most one sheet is open per badge; a second call only raises it.
void ZanthVersionBadgeButton::openSheet() {
    if (sheet_) {
        sheet_->raise();
        return;
    }
    auto* dialog = new QDialog(window());
    // The dialog is destroyed on closing, so each opening builds a new page that starts with the
    // default filter. sheet_ has to turn null at that point, or the next click would raise a
    // deleted dialog.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setMinimumSize(720, 560);
    dialog->setWindowTitle(sheetTitle());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page stores the callback and is itself a child of the dialog. Holding the dialog through
    // a QPointer makes a late call do nothing once the dialog is gone.
    QPointer<QDialog> guard = dialog;
    // No fallback releases are passed, so without bundled records the history card shows its
    // placeholder. The non-empty callback is what gives the page its header and ground.
    layout->addWidget(new ZanthVersionAndLogsView(appName_, version_, *logger_, palette_, language_, {}, [guard] {
        if (guard) guard->close();
    }));
    sheet_ = dialog;
    // Returns at once instead of running a nested event loop. Showing the dialog also shows the
    // page, and that triggers its first read.
    dialog->show();
}

}  // namespace zanth
