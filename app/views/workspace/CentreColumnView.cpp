/*
 * Builds a column with a search field above two stacked pages, the task list and a hero with
 * feature badges, and keeps it in step with the view model. Typed text goes to the view model,
 * whose signals come back to update the field, choose the page and renew the texts. The badge row
 * has no layout of its own: it measures its badges, splits them into lines with one free function
 * and sets their geometry itself. Height calculation and placement share that function, so the
 * space asked for matches the space used.
 */
#include "app/views/workspace/CentreColumnView.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadTaskListView.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::zanthText;

namespace {

QFont badgeFont() { return zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Medium); }

// The search field's rounded surface1 backing with the magnifier.
class SearchBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        zanth::zanthFillShape(p, QRectF(rect()), 8, ZanthGlassTokens::surface1());
    }
};

// The hero's emblem: a tinted disc with a ring and the down arrow.
class HeroEmblem : public QWidget {
public:
    HeroEmblem(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) { setFixedSize(76, 76); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(zanth::zanthWithOpacity(accent_, 0.14));
        p.drawEllipse(QRectF(0, 0, 76, 76));
        // A pen of 1.5 reaches 0.75 to each side of its path, so the ring is inset by 0.75 and its
        // outer edge meets the rim of the 76 disc exactly.
        p.setPen(QPen(zanth::zanthWithOpacity(accent_, 0.35), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(0.75, 0.75, 74.5, 74.5));
        const int side = 34;
        p.drawImage(QRectF((76 - side) / 2.0, (76 - side) / 2.0, side, side),
                    workspaceSymbol("arrow.down.circle.fill", side, accent_, devicePixelRatioF()));
    }

private:
    QColor accent_;
};

}  // namespace

// The order of the badges counts: refreshTexts gives entry i to the i-th badge view, and the
// column makes four of them. A fifth entry would not be shown.
CentreColumnTexts centreColumnTexts(zanth::ZanthLanguage language) {
    CentreColumnTexts texts;
    texts.searchPlaceholder = zanthText("Filter downloads by name, host, or folder…",
                                        "Dosya adı, sunucu veya klasöre göre filtrele…", language);
    texts.heroTitle = zanthText("Ready for Full-Speed Multi-Segment Downloads",
                                "Maksimum Hızda Çoklu-Parça İndirmeye Hazır", language);
    texts.heroSubtitle = zanthText(
        "Split downloads across 8–16 parallel HTTP Range connections, resume cleanly after network drops, verify "
        "SHA-256 automatically, and route files into Smart Folders.",
        "Dosyaları 8–16 paralel HTTP parçasına bölerek en yüksek hızda indirin, bağlantı kopunca kaldığı bayttan devam "
        "edin, SHA-256 doğrulaması yapın ve Akıllı Klasörlere ayırın.",
        language);
    // "8–16× Parallel" and "SHA-256" read the same in every language.
    texts.badges = {
        {"bolt.horizontal.fill", "8–16× Parallel"},
        {"arrow.clockwise", zanthText("Auto Resume", "Kopunca Devam", language)},
        {"checkmark.shield.fill", "SHA-256"},
        {"folder.badge.gearshape", zanthText("Smart Folders", "Akıllı Klasör", language)},
    };
    return texts;
}

// --- Feature badge ---------------------------------------------------------------------------------

FeatureBadgeView::FeatureBadgeView(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {
    // Both fontMetrics() and a painter on this widget start from the widget's font, so the text is
    // measured in the font it is drawn with.
    setFont(badgeFont());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FeatureBadgeView::setBadge(const FeatureBadgeText& badge) {
    // An unchanged badge returns early and so does not make the row work out its lines again.
    if (badge == badge_) return;
    badge_ = badge;
    setAccessibleName(QString::fromStdString(badge.text));
    updateGeometry();
    update();
}

// Across: margin 10, symbol 10, gap 5, the text, 2 spare, margin 10. A text 60 wide gives 97, and
// a font 14 high gives a height of 24. paintEvent uses the same numbers, so a change here must be
// made there too.
QSize FeatureBadgeView::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return {10 + 10 + 5 + metrics.horizontalAdvance(QString::fromStdString(badge_.text)) + 2 + 10,
            std::max(10, metrics.height()) + 10};
}

// Room for the symbol and its margins, 30 in all: the text may be elided away entirely.
QSize FeatureBadgeView::minimumSizeHint() const { return {10 + 10 + 10, sizeHint().height()}; }

void FeatureBadgeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(ZanthGlassTokens::surface2());
    p.drawPath(zanth::zanthCapsule(QRectF(rect())));
    const int side = 10;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Right to left, the symbol moves to the far end and the text starts at the margin. At a width
    // of 97 the symbol sits at 77 and the text runs from 10 to 72, which keeps the gap of 5.
    const double symbolX = rtl ? width() - 10 - side : 10;
    p.drawImage(QRectF(symbolX, (height() - side) / 2.0, side, side),
                workspaceSymbol(badge_.symbol, side, accent_, devicePixelRatioF()));
    // What is left for the text. At the hinted width of 97 this is 62, two more than the text of
    // 60 needs, so it is not elided; below 35 it is held at 0.
    const int textWidth = std::max(0, width() - 10 - side - 5 - 10);
    const QRect textRect = rtl ? QRect(10, 0, textWidth, height()) : QRect(10 + side + 5, 0, textWidth, height());
    p.setPen(ZanthGlassTokens::textSecondary());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading,
               fontMetrics().elidedText(QString::fromStdString(badge_.text), Qt::ElideRight, textWidth));
}

// --- Badge row ------------------------------------------------------------------------------------

namespace {
constexpr int kFeatureBadgeSpacing = 8;
}  // namespace

// Tries ever fewer badges a line until the widths fit, takes the number of lines from that, then
// deals the badges out anew. Widths 100, 80, 70 and 90 with spacing 8 in 300: four need 364, three
// need 266 and fit, so there are two lines, filled as {0, 1} and {2, 3}. The positions keep their
// order, and an empty input gives no lines.
std::vector<std::vector<int>> featureBadgeLines(const std::vector<int>& widths, int spacing, int width) {
    const int count = static_cast<int>(widths.size());
    // Whether `perLine` badges a line, in order, keep every line within the width.
    auto fits = [&](int perLine) {
        for (int start = 0; start < count; start += perLine) {
            int used = 0;
            for (int i = start; i < std::min(count, start + perLine); ++i)
                used += widths[i] + (i > start ? spacing : 0);
            // A badge alone on its line is accepted even when it is too wide, since no smaller
            // split exists; place() then narrows it to the row.
            if (used > width && perLine > 1) return false;
        }
        return true;
    };
    int perLine = std::max(1, count);
    while (perLine > 1 && !fits(perLine)) --perLine;
    // The fewest lines that take them, filled evenly.
    const int lines = count == 0 ? 0 : (count + perLine - 1) / perLine;
    std::vector<std::vector<int>> out;
    for (int line = 0, next = 0; line < lines; ++line) {
        // The badges left divided by the lines left, rounded up, so the longer lines come first:
        // five badges on two lines give 3, then 2.
        const int take = (count - next + (lines - line) - 1) / (lines - line);
        std::vector<int> members;
        for (int i = 0; i < take; ++i) members.push_back(next++);
        out.push_back(std::move(members));
    }
    return out;
}

FeatureBadgeRow::FeatureBadgeRow(QWidget* parent) : QWidget(parent) {
    // The height follows from the width given, so a layout has to ask heightForWidth; sizeHint
    // describes the single-line case.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The row becomes the Qt parent and thus the owner, while the vector keeps plain pointers in the
// order of adding. A badge must therefore not be deleted while the row still uses it.
void FeatureBadgeRow::addBadge(FeatureBadgeView* badge) {
    badge->setParent(this);
    badges_.push_back(badge);
    updateGeometry();
    place();
}

// The natural widths, with the same positions as badges_; place() relies on that to find the badge
// for an index.
std::vector<int> FeatureBadgeRow::badgeWidths() const {
    std::vector<int> widths;
    for (const FeatureBadgeView* badge : badges_) widths.push_back(badge->sizeHint().width());
    return widths;
}

// The tallest badge sets the height of each line, so the lines are evenly spaced; without badges
// it is 0.
int FeatureBadgeRow::lineHeight() const {
    int height = 0;
    for (const FeatureBadgeView* badge : badges_) height = std::max(height, badge->sizeHint().height());
    return height;
}

int FeatureBadgeRow::heightForWidth(int width) const {
    const auto lines = featureBadgeLines(badgeWidths(), kFeatureBadgeSpacing, width);
    const int count = static_cast<int>(lines.size());
    // Spacing goes between lines, not after the last: two lines of 24 take 2 * 24 + 8 = 56. No
    // lines take 0.
    return count * lineHeight() + std::max(0, count - 1) * kFeatureBadgeSpacing;
}

QSize FeatureBadgeRow::sizeHint() const {
    int width = 0;
    // The width with all badges on one line. The spacing is left out before the first: 100, 80, 70
    // and 90 give 340 + 3 * 8 = 364.
    for (int w : badgeWidths()) width += w + (width > 0 ? kFeatureBadgeSpacing : 0);
    return {width, lineHeight()};
}

QSize FeatureBadgeRow::minimumSizeHint() const {
    const auto widths = badgeWidths();
    // The widest badge is the least width that shows each one whole, one to a line. The height is
    // that of one line; heightForWidth gives the rest.
    return {widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end()), lineHeight()};
}

void FeatureBadgeRow::badgesChanged() {
    updateGeometry();
    place();
}

bool FeatureBadgeRow::event(QEvent* event) {
    // A badge's new text asks for a new size: the lines are worked out again. Shown again at the
    // size it had, the row gets no resize, so it places the badges as they are now.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    } else if (event->type() == QEvent::Show) {
        place();
    }
    return QWidget::event(event);
}

void FeatureBadgeRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

// Sets the geometry of each badge from the current width. In a row 300 wide, a line of 100 and 80
// uses 188 and starts at x = 56, with the second badge at 164; the next line is one line height
// plus 8 lower. Calling it again with nothing changed gives the same places, so its callers need
// not check first.
void FeatureBadgeRow::place() {
    const std::vector<int> widths = badgeWidths();
    const int height = lineHeight();
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    int y = 0;
    for (const std::vector<int>& line : featureBadgeLines(widths, kFeatureBadgeSpacing, width())) {
        int used = 0;
        // Widths are cut to the row here and again below, and the two must agree or the line would
        // sit off centre. A badge cut this way elides its text when painted.
        for (int i : line) used += std::min(widths[i], width()) + (used > 0 ? kFeatureBadgeSpacing : 0);
        int x = std::max(0, (width() - used) / 2);
        for (int i : line) {
            const int w = std::min(widths[i], width());
            // Right to left, the same x is counted from the right edge: the badges above land at
            // 144 and 56, so the first stays rightmost.
            badges_[i]->setGeometry(rtl ? width() - x - w : x, y, w, height);
            x += w + kFeatureBadgeSpacing;
        }
        y += height + kFeatureBadgeSpacing;
    }
}

// --- The column ------------------------------------------------------------------------------------

CentreColumnView::CentreColumnView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* searchBar = new SearchBar(content);
    auto* searchRow = new QHBoxLayout(searchBar);
    searchRow->setContentsMargins(10, 6, 10, 6);
    searchRow->setSpacing(8);
    searchRow->addWidget(new WorkspaceSymbolView("magnifyingglass", 12, ZanthGlassTokens::textMuted(), searchBar));
    search_ = new QLineEdit(searchBar);
    search_->setFrame(false);
    search_->setFont(zanth::zanthFont(12.5));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = search_->palette();
    // A transparent base lets the rounded backing painted by the search bar show through the
    // field.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, ZanthGlassTokens::textPrimary());
    palette.setColor(QPalette::PlaceholderText, ZanthGlassTokens::textMuted());
    search_->setPalette(palette);
    search_->setAutoFillBackground(false);
    searchRow->addWidget(search_, 1);
    column->addWidget(searchBar);
    // textEdited is sent for the user's typing but not for setText, so a query set from the view
    // model is not sent back to it.
    connect(search_, &QLineEdit::textEdited, this,
            [this](const QString& text) { viewModel_.setSearchQuery(text.toStdString()); });
    connect(&viewModel_, &FetchwellViewModel::searchQueryChanged, this, [this] {
        const QString query = QString::fromStdString(viewModel_.searchQuery());
        // setText moves the cursor to the end. Skipping it when the texts agree keeps the cursor
        // in place while the user types in the middle of a query.
        if (search_->text() != query) search_->setText(query);
    });

    content_ = new QStackedWidget(content);
    list_ = new DownloadTaskListView(viewModel_, accent_, content_);
    content_->addWidget(list_);

    hero_ = new QWidget(content_);
    auto* hero = new QVBoxLayout(hero_);
    hero->setContentsMargins(20, 20, 20, 20);
    hero->setSpacing(16);
    hero->addStretch(1);
    hero->addWidget(new HeroEmblem(accent_, hero_), 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    heroTitle_ = zanth::zanthPlainLabel("", zanth::zanthFont(17, QFont::Bold, zanth::ZanthFontDesign::rounded),
                                        ZanthGlassTokens::textPrimary(), hero_);
    heroTitle_->setAlignment(Qt::AlignCenter);
    heroTitle_->setWordWrap(true);
    heroSubtitle_ = zanth::zanthPlainLabel("", zanth::zanthFont(12.5), ZanthGlassTokens::textSecondary(), hero_);
    heroSubtitle_->setAlignment(Qt::AlignCenter);
    heroSubtitle_->setWordWrap(true);
    heroSubtitle_->setMaximumWidth(440);
    texts->addWidget(heroTitle_);
    // Centred at most 440 wide; a wrapped label needs a cell of its own to get its height.
    auto* subtitleRow = new QHBoxLayout();
    subtitleRow->addStretch(0);
    subtitleRow->addWidget(heroSubtitle_, 1);
    subtitleRow->addStretch(0);
    texts->addLayout(subtitleRow);
    hero->addLayout(texts);
    badgeRow_ = new FeatureBadgeRow(hero_);
    // The badge views are made once, without text; refreshTexts fills them now and at each
    // language change.
    for (int i = 0; i < 4; ++i) {
        auto* badge = new FeatureBadgeView(accent_, badgeRow_);
        badges_.push_back(badge);
        badgeRow_->addBadge(badge);
    }
    hero->addWidget(badgeRow_);
    hero->addStretch(1);
    content_->addWidget(hero_);
    column->addWidget(content_, 1);

    auto* card = new zanth::ZanthGlassCard(12, 14, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    // refreshContent asks the view model afresh and takes nothing from the signal, so one slot
    // serves all three and their order does not matter.
    for (auto signal : {&FetchwellViewModel::tasksChanged, &FetchwellViewModel::selectedFilterChanged,
                        &FetchwellViewModel::searchQueryChanged}) {
        connect(&viewModel_, signal, this, &CentreColumnView::refreshContent);
    }
    connect(&viewModel_, &FetchwellViewModel::languageChanged, this, &CentreColumnView::refreshTexts);
    search_->setText(QString::fromStdString(viewModel_.searchQuery()));
    // The signals tell of later changes only, so the first texts and the first page have to be set
    // here, once all the widgets exist.
    refreshTexts();
    refreshContent();
}

// Tells which page is chosen, which holds even while the column itself is hidden.
bool CentreColumnView::isShowingHero() const { return content_->currentWidget() == hero_; }

void CentreColumnView::refreshContent() {
    // Switching pages keeps both widgets: the list's scroll and selection are never reset.
    content_->setCurrentWidget(viewModel_.shownTaskRecords().empty() ? hero_ : static_cast<QWidget*>(list_));
}

void CentreColumnView::refreshTexts() {
    const CentreColumnTexts texts = centreColumnTexts(viewModel_.language());
    search_->setPlaceholderText(QString::fromStdString(texts.searchPlaceholder));
    heroTitle_->setText(QString::fromStdString(texts.heroTitle));
    heroSubtitle_->setText(QString::fromStdString(texts.heroSubtitle));
    // Stops at the shorter of the two lists, so a mismatch in number leaves the remaining badges
    // as they were.
    for (std::size_t i = 0; i < badges_.size() && i < texts.badges.size(); ++i) badges_[i]->setBadge(texts.badges[i]);
    // While the list is shown the hero is hidden, and its row would hear nothing of the new widths.
    badgeRow_->badgesChanged();
}

}  // namespace fetchwell
