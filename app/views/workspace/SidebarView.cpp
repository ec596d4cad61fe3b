/*
 * Draws the left column of the workspace and keeps it in step with the view model. Data runs one
 * way: refresh() asks sidebarModel() for a plain description of headers, entries and counts, then
 * hands each entry to its button or row, which repaints only when the entry changed. Clicks and
 * arrow keys go back the other way, as calls on the view model, whose change signals run refresh()
 * again. Filter buttons are built once and paired with model entries by index, so both sides must
 * keep the same order and number; queue rows are rebuilt when the queues differ.
 */
#include "app/views/workspace/SidebarView.h"

#include <algorithm>

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/QueueDotColor.h"
#include "app/views/parts/WorkspaceParts.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

namespace fetchwell {

using zanth::ZanthGlassTokens;
using zanth::zanthText;
using Kind = FetchSidebarFilter::Kind;

namespace {

// A count of 0, or below, becomes no count at all, so the painters leave the space to the title
// instead of drawing a "0".
std::optional<int> shownCount(int count) { return count > 0 ? std::optional<int>(count) : std::nullopt; }

// An absent count gives an empty string, which the paint and measuring code reads as a count width
// of 0.
QString countText(const std::optional<int>& count) {
    return count ? QString::fromStdString(zanth::number::formatInteger(*count)) : QString();
}

QFont titleFont(double size, bool selected) {
    return zanth::zanthFont(size, selected ? QFont::DemiBold : QFont::Medium);
}
QFont countFont() { return zanth::zanthFont(zanth::ZanthTextStyle::caption); }

// The keyboard's place in the sidebar: a ring inside the entry, as the glass buttons draw it.
void paintSidebarFocus(QPainter& p, const QWidget& entry, double radius) {
    // Entries call this last in their painting, whether focused or not; without focus it draws
    // nothing.
    if (!entry.hasFocus()) return;
    p.save();
    // A pressed button has already lowered the painter's opacity, to 0.6 or 0.75; the ring is
    // drawn at full strength, and restore() gives the caller its own state back.
    p.setOpacity(1.0);
    zanth::zanthPaintFocusRing(p, QRectF(entry.rect()), radius, entry.palette());
    p.restore();
}

// The label starts empty because its text depends on the language; refresh() fills it. extraTop
// adds space above the text, and the 8 px sides indent it within the column.
QLabel* sectionHeader(QWidget* parent, int extraTop) {
    auto* label = zanth::zanthPlainLabel("", zanth::zanthFont(zanth::ZanthTextStyle::caption, QFont::Bold),
                                         ZanthGlassTokens::textMuted(), parent);
    label->setContentsMargins(8, extraTop, 8, 0);
    return label;
}

// The platform line, drawn in borderSubtle, with 6 px above and below.
QWidget* sidebarDivider(QWidget* parent) {
    auto* line = new QWidget(parent);
    // 6 px above, the 1 px line and 6 px below make 13; the fillRect at y = 6 relies on this
    // height.
    line->setFixedHeight(13);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    class Line : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.fillRect(QRectF(0, 6, width(), 1), ZanthGlassTokens::borderSubtle());
        }
    };
    auto* drawn = new Line(line);
    auto* layout = new QVBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(drawn);
    return line;
}

// A plain button that paints a symbol only.
class SymbolButton : public QAbstractButton {
public:
    explicit SymbolButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    void setSymbol(const std::string& symbol, const QColor& tint) {
        symbol_ = symbol;
        tint_ = tint;
        update();
    }
    // Larger than the 9 px symbol so there is more to click: at 16 px the symbol sits (16 - 9) / 2
    // = 3.5 px in from each side.
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (isDown()) p.setOpacity(0.6);
        const int side = 9;
        p.drawImage(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side),
                    workspaceSymbol(symbol_, side, tint_, devicePixelRatioF()));
        p.setRenderHint(QPainter::Antialiasing, true);
        paintSidebarFocus(p, *this, 4);
    }

private:
    std::string symbol_;
    QColor tint_;
};

// The select half of a queue row: dot, name and count; the row paints the highlight.
class QueueSelectButton : public QAbstractButton {
public:
    QueueSelectButton(const QColor& accent, QWidget* parent) : QAbstractButton(parent), accent_(accent) {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setEntry(const SidebarQueueEntry& entry) {
        entry_ = entry;
        updateGeometry();
        update();
    }
    // Measured in the bolder face whether or not the queue is selected, so selecting it does not
    // change the row's height. The width of 60 is only a starting wish: the row's layout stretches
    // this button over what the toggle leaves.
    QSize sizeHint() const override { return {60, std::max(QFontMetrics(titleFont(12, true)).height(), 12)}; }
    QSize minimumSizeHint() const override { return {20, sizeHint().height()}; }

protected:
    // The row draws the ring around the whole entry.
    void focusInEvent(QFocusEvent* event) override {
        QAbstractButton::focusInEvent(event);
        // SidebarQueueRow::paintEvent reads this button's focus, but Qt repaints only the button
        // itself on a focus change, so the row has to be asked; otherwise its ring would appear or
        // vanish late.
        if (parentWidget()) parentWidget()->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractButton::focusOutEvent(event);
        if (parentWidget()) parentWidget()->update();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        if (isDown()) p.setOpacity(0.7);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const double cy = height() / 2.0;
        // The dot has a radius of 3.5, so a centre 3.5 px from the leading edge makes it touch
        // that edge without being cut.
        const double dotX = rtl ? width() - 3.5 : 3.5;
        p.setPen(Qt::NoPen);
        p.setBrush(queueDotColor(entry_.colorToken, accent_));
        p.drawEllipse(QPointF(dotX, cy), 3.5, 3.5);

        const QString count = countText(entry_.count);
        const QFontMetrics countMetrics(countFont());
        const int countWidth = count.isEmpty() ? 0 : countMetrics.horizontalAdvance(count);
        // The 7 px dot and a gap of 7 px.
        const int nameStart = 7 + 7;
        // The name gets what the dot and the count leave, with 6 px before the count. At a width
        // of 150 and a count 14 px wide that is 150 - 14 - 20 = 116; without a count it is 136.
        // Clamped at 0 for a row narrower than its fixed parts.
        const int nameWidth = std::max(0, width() - nameStart - (countWidth > 0 ? countWidth + 6 : 0));
        const QFont font = titleFont(12, entry_.selected);
        p.setFont(font);
        p.setPen(ZanthGlassTokens::textPrimary());
        // simplified() turns line breaks and runs of spaces in a queue's name into single spaces,
        // so the name stays on one line before it is elided.
        const QString name =
            p.fontMetrics().elidedText(QString::fromStdString(entry_.name).simplified(), Qt::ElideRight, nameWidth);
        const QRect nameRect = rtl ? QRect(width() - nameStart - nameWidth, 0, nameWidth, height())
                                   : QRect(nameStart, 0, nameWidth, height());
        p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeading, name);
        if (countWidth > 0) {
            p.setFont(countFont());
            p.setPen(entry_.selected ? accent_ : ZanthGlassTokens::textMuted());
            const QRect countRect =
                rtl ? QRect(0, 0, countWidth, height()) : QRect(width() - countWidth, 0, countWidth, height());
            p.drawText(countRect, Qt::AlignVCenter, count);
        }
    }

private:
    SidebarQueueEntry entry_{};
    QColor accent_;
};

// The glass button of the column's foot, its symbol and title at the leading edge of the full
// width: the style draws the shape, focus ring and press, the label is placed here.
class LeadingGlassButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    // The style would place the label itself, so it is given an option without text and icon and
    // draws just the shape; symbol and title are then painted on top from the copies taken first.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString text = option.text;
        const QIcon icon = option.icon;
        option.text.clear();
        option.icon = QIcon();
        painter.drawControl(QStyle::CE_PushButton, option);
        // The padding, colours and font come from the button style's recipe, so the label is
        // painted only under a ZanthButtonStyle. The constructor of SidebarView applies the glass
        // style before the button is used.
        const auto* look = qobject_cast<const zanth::ZanthButtonStyle*>(style());
        if (!look) return;
        const auto& recipe = look->recipe();
        if (isDown()) painter.setOpacity(recipe.pressedOpacity);
        const QRectF inner = QRectF(rect()).adjusted(recipe.horizontalPadding, recipe.verticalPadding,
                                                     -recipe.horizontalPadding, -recipe.verticalPadding);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const QString shown = look->shownLabel(width(), text, icon, iconSize(), this);
        // x is the leading edge of what is still to be drawn and moves inward past the symbol.
        // With a padding of 10, an 11 px symbol and the 6 px spacing, the title starts at 27 from
        // the left, or 27 from the right in a right-to-left layout.
        double x = rtl ? inner.right() : inner.left();
        if (!icon.isNull()) {
            const double iconLeft = rtl ? x - iconSize().width() : x;
            const QRectF at(iconLeft, inner.center().y() - iconSize().height() / 2.0, iconSize().width(),
                            iconSize().height());
            icon.paint(&painter, at.toAlignedRect(), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
            x += (rtl ? -1 : 1) * (iconSize().width() + kLabelSpacing);
        }
        if (shown.isEmpty()) return;
        painter.setFont(look->fontFor(this));
        painter.setPen(recipe.foreground);
        const QRectF textRect = rtl ? QRectF(inner.left(), inner.top(), x - inner.left(), inner.height())
                                    : QRectF(x, inner.top(), inner.right() - x, inner.height());
        // TextShowMnemonic treats "&" as the style does in a button's text: a single one marks the
        // mnemonic and "&&" draws one ampersand.
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading | Qt::TextShowMnemonic | Qt::TextSingleLine,
                         shown);
    }

private:
    // As the style spaces a symbol from its title.
    static constexpr double kLabelSpacing = 6;
};

}  // namespace

// --- Decisions -----------------------------------------------------------------------------------

SidebarModel sidebarModel(const TaskListTotals& totals, const FetchwellSettings& settings,
                          const FetchSidebarFilter& selected, zanth::ZanthLanguage language) {
    // Held in a variable because it serves twice: as the count of the Completed entry and to
    // decide whether Clear Completed is offered.
    const int completed = totals.completed();
    // Counts what waits for the user: the list under this filter also shows cancelled tasks,
    // which ask for nothing.
    const int pausedOrFailed = totals.pausedOrFailed();
    // Builds one entry in the given language and marks it selected when its filter equals the
    // current one. A count of nullopt means the entry never shows a number; a count of 0 is given
    // but ends up hidden as well, through shownCount(). The values are positional and must follow
    // the field order of SidebarFilterEntry.
    auto entry = [&](std::string_view en, std::string_view tr, std::string symbol, FetchSidebarFilter filter,
                     std::optional<int> count) {
        return SidebarFilterEntry{filter, zanthText(en, tr, language), std::move(symbol),
                                  count ? shownCount(*count) : std::nullopt, filter == selected};
    };
    // Generic so that it serves subscriptions and smart rules alike: it needs only a list whose
    // items have isEnabled. Switched-off items are not counted, so three rules with one off show
    // 2.
    auto enabledCount = [](const auto& list) {
        return static_cast<int>(
            std::count_if(list.begin(), list.end(), [](const auto& item) { return item.isEnabled; }));
    };

    SidebarModel model;
    model.queueHeader = zanthText("QUEUE", "KUYRUK", language);
    // The order here is the order on screen. SidebarView makes six buttons and pairs them by
    // index, so an entry added here needs a button there too, or it is not shown.
    model.filters = {
        entry("All Downloads", "Tüm İndirmeler", "tray.full.fill", FetchSidebarFilter::all(), totals.taskCount),
        entry("Active", "Aktif", "arrow.down.circle.fill", FetchSidebarFilter::of(Kind::active), totals.active()),
        entry("Completed", "Tamamlanan", "checkmark.seal.fill", FetchSidebarFilter::of(Kind::completed), completed),
        entry("Media & Subtitles", "Medya & Altyazı", "play.rectangle.fill", FetchSidebarFilter::of(Kind::media),
              totals.media),
        entry("Playlists", "Oynatma Listeleri", "play.square.stack.fill", FetchSidebarFilter::of(Kind::playlists),
              totals.playlists),
        entry("Paused / Failed", "Duraklatılan / Hata", "pause.circle.fill",
              FetchSidebarFilter::of(Kind::pausedOrFailed), pausedOrFailed),
    };
    model.queuesHeader = zanthText("QUEUES", "KUYRUKLAR", language);
    // With fewer than two queues the list stays empty, and refresh() then hides the whole section,
    // its header and divider included.
    if (settings.queues.size() >= 2) {
        for (const DownloadQueueProfile& queue : settings.queues) {
            const int count = totals.inQueue(queue.id);
            SidebarQueueEntry q;
            q.id = queue.id;
            q.name = queue.displayName(language);
            q.colorToken = queue.colorToken;
            q.count = shownCount(count);
            q.isPaused = queue.isPaused;
            q.selected = FetchSidebarFilter::queue(queue.id) == selected;
            // Symbol and tooltip name what a click will do, not the present state: a paused queue
            // shows "play.fill" and "Resume Queue".
            q.toggleSymbol = queue.isPaused ? "play.fill" : "pause.fill";
            q.toggleTooltip = queue.isPaused ? zanthText("Resume Queue", "Kuyruğu Başlat", language)
                                             : zanthText("Pause Queue", "Kuyruğu Duraklat", language);
            model.queues.push_back(std::move(q));
        }
    }
    model.automationHeader = zanthText("AUTOMATION", "OTOMASYON", language);
    // Paired by index with the three buttons of automation_, under the same rule as the filters
    // above.
    model.automation = {
        entry("Channel & Podcast", "Kanal & Podcast", "dot.radiowaves.up.forward",
              FetchSidebarFilter::of(Kind::subscriptions), enabledCount(settings.subscriptions)),
        entry("Smart Folders", "Akıllı Klasörler", "folder.badge.gearshape", FetchSidebarFilter::of(Kind::smartRules),
              enabledCount(settings.smartRules)),
        entry("Engine & Settings", "Motor & Ayarlar", "gearshape.fill", FetchSidebarFilter::of(Kind::settings),
              std::nullopt),
    };
    // Offered for finished downloads only; clearing then takes the cancelled ones along.
    model.showsClearCompleted = completed > 0;
    model.clearCompletedTitle = zanthText("Clear Completed", "Tamamlananları Temizle", language);
    return model;
}

// --- Filter entry --------------------------------------------------------------------------------

SidebarFilterButton::SidebarFilterButton(QColor accent, QWidget* parent)
    : QAbstractButton(parent), accent_(std::move(accent)) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tab and setFocus() can focus the entry, a mouse click cannot. The arrow keys handled in
    // SidebarView::eventFilter reach an entry only while it has the focus.
    setFocusPolicy(Qt::TabFocus);
}

void SidebarFilterButton::setEntry(const SidebarFilterEntry& entry) {
    // refresh() runs on every change of tasks or settings and passes each entry again; equal ones
    // stop here and cost no layout or repaint.
    if (entry == entry_) return;
    entry_ = entry;
    setAccessibleName(QString::fromStdString(entry.title));
    updateGeometry();
    update();
}

// Along the width: 9 px margin, 16 px symbol box, 8 px gap, title, 8 px and the count if there is
// one, 9 px margin. A title of 100 and a count of 14 give 164. The title is measured in the bolder
// face at full size, so the hint does not change with the selection.
QSize SidebarFilterButton::sizeHint() const {
    const QFontMetrics metrics(titleFont(12.5, true));
    const int countWidth = entry_.count ? QFontMetrics(countFont()).horizontalAdvance(countText(entry_.count)) + 8 : 0;
    return {9 + 16 + 8 + metrics.horizontalAdvance(QString::fromStdString(entry_.title)) + countWidth + 9,
            std::max(16, metrics.height()) + 14};
}

QSize SidebarFilterButton::minimumSizeHint() const { return {9 + 16 + 9, sizeHint().height()}; }

// The same sum as sizeHint() turned round: at a width of 164 with a count of 14, 164 - 33 - 9 - 22
// = 100 is left for the title. The painter and the font choice both use this one value, so a title
// judged to fit is also drawn whole.
int SidebarFilterButton::titleWidth() const {
    const QString count = countText(entry_.count);
    const int countWidth = count.isEmpty() ? 0 : QFontMetrics(countFont()).horizontalAdvance(count);
    return std::max(0, width() - (9 + 16 + 8) - 9 - (countWidth > 0 ? countWidth + 8 : 0));
}

QFont SidebarFilterButton::shownTitleFont() const {
    // The bolder face of a selected entry and its count can leave a long title a few points short
    // of the fixed column: a point less keeps it whole rather than cut.
    const QString title = QString::fromStdString(entry_.title);
    // Tries 12.5, 12 and 11.5 and takes the first size at which eliding changes nothing, which
    // means the whole title fits. Steps of 0.5 are exact in a double, so the loop ends precisely
    // at 11.
    for (double size = 12.5; size > 11; size -= 0.5) {
        const QFont font = titleFont(size, entry_.selected);
        if (QFontMetrics(font).elidedText(title, Qt::ElideRight, titleWidth()) == title) return font;
    }
    // The smallest size is returned without a test; if the title is still too wide, shownTitle()
    // cuts it with an ellipsis.
    return titleFont(11, entry_.selected);
}

QString SidebarFilterButton::shownTitle() const {
    return QFontMetrics(shownTitleFont())
        .elidedText(QString::fromStdString(entry_.title), Qt::ElideRight, titleWidth());
}

void SidebarFilterButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (isDown()) p.setOpacity(0.75);
    if (entry_.selected) zanth::zanthFillShape(p, QRectF(rect()), 8, ZanthGlassTokens::surface3());

    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QColor symbolTint = entry_.selected ? accent_ : ZanthGlassTokens::textSecondary();
    const int symbolSide = 13;
    // The 13 px symbol is centred in its 16 px box, 1.5 px in, so it starts at 10.5. Mirrored at a
    // width of 200 it starts at 176.5 and ends at 189.5, again 10.5 from the edge.
    const double symbolX = rtl ? width() - 9 - 16 + (16 - symbolSide) / 2.0 : 9 + (16 - symbolSide) / 2.0;
    p.drawImage(QRectF(symbolX, (height() - symbolSide) / 2.0, symbolSide, symbolSide),
                workspaceSymbol(entry_.symbol, symbolSide, symbolTint, devicePixelRatioF()));

    const QString count = countText(entry_.count);
    const int countWidth = count.isEmpty() ? 0 : QFontMetrics(countFont()).horizontalAdvance(count);
    const int titleStart = 9 + 16 + 8;
    const int titleWidth = this->titleWidth();
    p.setFont(shownTitleFont());
    p.setPen(ZanthGlassTokens::textPrimary());
    const QString title = shownTitle();
    const QRect titleRect = rtl ? QRect(width() - titleStart - titleWidth, 0, titleWidth, height())
                                : QRect(titleStart, 0, titleWidth, height());
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeading, title);
    if (countWidth > 0) {
        p.setFont(countFont());
        p.setPen(entry_.selected ? accent_ : ZanthGlassTokens::textMuted());
        const QRect countRect =
            rtl ? QRect(9, 0, countWidth, height()) : QRect(width() - 9 - countWidth, 0, countWidth, height());
        p.drawText(countRect, Qt::AlignVCenter, count);
    }
    paintSidebarFocus(p, *this, 8);
}

// --- Queue row -------------------------------------------------------------------------------------

SidebarQueueRow::SidebarQueueRow(QColor accent, QWidget* parent) : QWidget(parent), accent_(std::move(accent)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 6, 9, 6);
    row->setSpacing(6);
    // The header holds both halves as QAbstractButton because their classes are private to this
    // source file. setEntry() casts them back with static_cast, which is valid only while exactly
    // these types are created here.
    select_ = new QueueSelectButton(accent_, this);
    toggle_ = new SymbolButton(this);
    // As the other entries: the keyboard reaches them, a click does not leave a ring behind.
    select_->setFocusPolicy(Qt::TabFocus);
    toggle_->setFocusPolicy(Qt::TabFocus);
    row->addWidget(select_, 1);
    row->addWidget(toggle_, 0, Qt::AlignVCenter);
    connect(select_, &QAbstractButton::clicked, this, &SidebarQueueRow::selectRequested);
    connect(toggle_, &QAbstractButton::clicked, this, &SidebarQueueRow::toggleRequested);
}

void SidebarQueueRow::setEntry(const SidebarQueueEntry& entry) {
    if (entry == entry_) return;
    entry_ = entry;
    static_cast<QueueSelectButton*>(select_)->setEntry(entry);
    // The toggle of a paused queue is tinted in the warning colour, so the pause is visible
    // without reading the symbol.
    static_cast<SymbolButton*>(toggle_)->setSymbol(
        entry.toggleSymbol, entry.isPaused ? ZanthGlassTokens::warning() : ZanthGlassTokens::textMuted());
    toggle_->setToolTip(QString::fromStdString(entry.toggleTooltip));
    toggle_->setAccessibleName(QString::fromStdString(entry.toggleTooltip));
    // The select half paints its name itself and sets no button text, so a screen reader needs the
    // name given here.
    select_->setAccessibleName(QString::fromStdString(entry.name));
    update();
}

void SidebarQueueRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    if (entry_.selected) zanth::zanthFillShape(p, QRectF(rect()), 8, ZanthGlassTokens::surface3());
    // The ring follows the select half but surrounds the whole entry, toggle included. The toggle
    // draws a smaller ring of its own when it has the focus.
    if (select_->hasFocus()) zanth::zanthPaintFocusRing(p, QRectF(rect()), 8, palette());
}

// --- The column ----------------------------------------------------------------------------------------

SidebarView::SidebarView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)) {
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);

    // Adds one button to the given list and to the column. The click handler keeps a position
    // rather than a filter: the buttons are still empty here, and the filter is read from the
    // entry held at the time of the click.
    auto addFilter = [&](std::vector<SidebarFilterButton*>& into) {
        auto* button = new SidebarFilterButton(accent_, content);
        const std::size_t index = into.size();
        // Tells the two member lists apart by address, so addFilter must be given filters_ or
        // automation_ itself, not a copy.
        const bool automation = &into == &automation_;
        connect(button, &QAbstractButton::clicked, this, [this, index, automation] {
            const auto& list = automation ? automation_ : filters_;
            viewModel_.setSelectedFilter(list[index]->entry().filter);
        });
        // Lets eventFilter() see Up and Down before the button does; QAbstractButton would
        // otherwise handle arrow keys in its own way.
        button->installEventFilter(this);
        into.push_back(button);
        column->addWidget(button);
    };

    queueHeader_ = sectionHeader(content, 2);
    column->addWidget(queueHeader_);
    // One button for each entry of SidebarModel::filters.
    for (int i = 0; i < 6; ++i) addFilter(filters_);
    column->addWidget(sidebarDivider(content));

    // Header, rows and divider share one widget, so a single setVisible() in refresh() takes the
    // whole section away without leaving a stray line or gap.
    queuesSection_ = new QWidget(content);
    auto* queues = new QVBoxLayout(queuesSection_);
    queues->setContentsMargins(0, 0, 0, 0);
    queues->setSpacing(5);
    queuesHeader_ = sectionHeader(queuesSection_, 0);
    queues->addWidget(queuesHeader_);
    // A layout of its own for the rows: rebuildQueueRows() appends to it, and new rows still land
    // between the header and the divider.
    queueList_ = new QVBoxLayout();
    queueList_->setSpacing(5);
    queues->addLayout(queueList_);
    queues->addWidget(sidebarDivider(queuesSection_));
    column->addWidget(queuesSection_);

    automationHeader_ = sectionHeader(content, 0);
    column->addWidget(automationHeader_);
    for (int i = 0; i < 3; ++i) addFilter(automation_);
    column->addStretch(1);

    // Outside the scrolling entries: the button stays at the card's foot however many queues there
    // are. Placed after the entries, so Tab reaches it last.
    clearCompleted_ = new LeadingGlassButton();
    zanth::ZanthGlassButtonStyle::apply(clearCompleted_, false);
    clearCompleted_->setCursor(Qt::PointingHandCursor);
    clearCompleted_->setIconSize(QSize(11, 11));
    clearCompleted_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(clearCompleted_, &QPushButton::clicked, this, [this] { viewModel_.clearCompleted(); });

    // With banners over a short window the entries need more than the column has: every entry
    // keeps its full height and the column scrolls.
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    // Tab and the arrows go to the entries, never to the frame around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar floats over the entries' trailing edge instead of taking their width, so a title
    // that fits keeps fitting once the column scrolls.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    floatingBar_ = new QScrollBar(Qt::Vertical, scroll);
    floatingBar_->setObjectName(QStringLiteral("sidebarScrollBar"));
    floatingBar_->hide();
    QScrollBar* inner = scroll->verticalScrollBar();
    // The scroll area's own bar is hidden by policy but still holds the real range, so the
    // floating bar copies range and steps from it and shows itself only when there is something to
    // scroll.
    connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int minimum, int maximum) {
        floatingBar_->setRange(minimum, maximum);
        floatingBar_->setPageStep(inner->pageStep());
        floatingBar_->setSingleStep(inner->singleStep());
        floatingBar_->setVisible(maximum > minimum);
        placeFloatingBar();
    });
    // The two bars drive each other. This does not loop, because QScrollBar emits valueChanged
    // only when the value really changes, so the echo stops at the second bar.
    connect(inner, &QScrollBar::valueChanged, floatingBar_, &QScrollBar::setValue);
    connect(floatingBar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // setWidget() turns the fill back on: the card's own surface shows behind the entries.
    content->setAutoFillBackground(false);
    scroll_ = scroll;
    // The viewport can change size without this view doing so, for instance when Clear Completed
    // appears below it; eventFilter() then moves the floating bar along.
    scroll->viewport()->installEventFilter(this);
    auto* body = new QWidget();
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(5);
    bodyColumn->addWidget(scroll, 1);
    bodyColumn->addWidget(clearCompleted_);
    auto* card = new zanth::ZanthGlassCard(10, 14, body, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card);

    // Each of these can alter what sidebarModel() returns, so they all lead to the same full
    // refresh. The list takes pointers of one type, so a signal with other parameters needs a
    // connect() of its own.
    for (auto signal : {&FetchwellViewModel::tasksChanged, &FetchwellViewModel::settingsChanged,
                        &FetchwellViewModel::selectedFilterChanged, &FetchwellViewModel::languageChanged}) {
        connect(&viewModel_, signal, this, &SidebarView::refresh);
    }
    // Nothing has a text or an entry until this first call.
    refresh();
}

std::vector<SidebarFilterButton*> SidebarView::filterButtons() const {
    std::vector<SidebarFilterButton*> all = filters_;
    all.insert(all.end(), automation_.begin(), automation_.end());
    return all;
}

// The stops of the arrow keys in their order on screen: task filters, queues, then the automation
// entries. The queue toggles are left out, so arrows pass from queue to queue and Tab reaches the
// toggles.
std::vector<QAbstractButton*> SidebarView::keyboardEntries() const {
    std::vector<QAbstractButton*> entries(filters_.begin(), filters_.end());
    for (SidebarQueueRow* row : queueRows_) {
        // isVisibleTo() asks whether the row would show if this view did, so the answer holds even
        // while the window itself is hidden.
        if (row->isVisibleTo(const_cast<SidebarView*>(this))) entries.push_back(row->selectButton());
    }
    entries.insert(entries.end(), automation_.begin(), automation_.end());
    return entries;
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event) {
    // Only reacts to the resize and lets it pass on, since the scroll area needs the event as
    // well.
    if (scroll_ && watched == scroll_->viewport() && event->type() == QEvent::Resize) placeFloatingBar();
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const std::vector<QAbstractButton*> entries = keyboardEntries();
            const auto at = std::find(entries.begin(), entries.end(), watched);
            // The filter also watches the viewport, which is no entry; its key events go on
            // unchanged.
            if (at == entries.end()) return QWidget::eventFilter(watched, event);
            // The ends stay where they are, as in a list.
            const auto next =
                key == Qt::Key_Up ? (at == entries.begin() ? at : at - 1) : (at + 1 == entries.end() ? at : at + 1);
            if (next != at) {
                QAbstractButton* entry = *next;
                entry->setFocus(Qt::TabFocusReason);
                // Scrolls a hidden entry into view with 8 px to spare above or below.
                scroll_->ensureWidgetVisible(entry, 0, 8);
                // Goes through the same clicked signal as the mouse, so moving with the arrows
                // also selects the filter. This comes last because the selection may run refresh()
                // at once.
                entry->click();
            }
            // Consumed at either end too, where nothing moves, so the key does not fall through to
            // the button.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SidebarView::refresh() {
    const SidebarModel model = sidebarModel(viewModel_.taskTotals(), viewModel_.settings(), viewModel_.selectedFilter(),
                                            viewModel_.language());
    queueHeader_->setText(QString::fromStdString(model.queueHeader));
    // Checks both sizes, so a mismatch between buttons and model leaves the surplus untouched
    // instead of reading past an end.
    for (std::size_t i = 0; i < filters_.size() && i < model.filters.size(); ++i)
        filters_[i]->setEntry(model.filters[i]);
    queuesHeader_->setText(QString::fromStdString(model.queuesHeader));
    rebuildQueueRows(model.queues);
    queuesSection_->setVisible(!model.queues.empty());
    automationHeader_->setText(QString::fromStdString(model.automationHeader));
    for (std::size_t i = 0; i < automation_.size() && i < model.automation.size(); ++i) {
        automation_[i]->setEntry(model.automation[i]);
    }
    clearCompleted_->setText(QString::fromStdString(model.clearCompletedTitle));
    clearCompleted_->setVisible(model.showsClearCompleted);
    // Comes after setText(), because the fit is measured from the button's current title.
    fitClearCompleted();
}

void SidebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The room for the foot button depends on this view's width, so its font is chosen again at
    // each resize.
    fitClearCompleted();
    placeFloatingBar();
}

void SidebarView::placeFloatingBar() {
    // The range signal connected in the constructor can fire from setWidget(), before scroll_ is
    // assigned; this makes such an early call harmless.
    if (!scroll_ || !floatingBar_) return;
    const int barWidth = 6;
    const QRect area = scroll_->viewport()->geometry();
    // QRect::right() is the last pixel inside, hence the + 1: with left 0 and a width of 200,
    // right() is 199 and the bar starts at 194, covering 194 to 199.
    const int x = layoutDirection() == Qt::RightToLeft ? area.left() : area.right() + 1 - barWidth;
    floatingBar_->setGeometry(x, area.top(), barWidth, area.height());
    // The bar and the viewport are siblings in the scroll area; raised, the bar lies above the
    // entries.
    floatingBar_->raise();
}

// A longer title (Turkish) keeps its words and the trash symbol: the label takes a pixel or two
// less of height until both fit the column, as little as it needs.
void SidebarView::fitClearCompleted() {
    // Made on the first call and then kept. It has to come before measuring, since the symbol's
    // width is part of the button's size hint.
    if (clearCompleted_->icon().isNull()) {
        clearCompleted_->setIcon(QIcon(
            QPixmap::fromImage(workspaceSymbol("trash", 11, ZanthGlassTokens::textPrimary(), devicePixelRatioF()))));
    }
    // 10 px off each side, the figure also given to ZanthGlassCard in the constructor, so the two
    // must change together. A view 220 px wide leaves 200.
    const int room = width() - 2 * 10;
    const auto* look = qobject_cast<const zanth::ZanthButtonStyle*>(clearCompleted_->style());
    if (!look) return;
    // Measured as the style lays the button out: padding, symbol and title.
    clearCompleted_->setFont(bars::fittedFont(look->recipe().font, [this, room](const QFont& font) {
        clearCompleted_->setFont(font);
        return clearCompleted_->sizeHint().width() <= room;
    }));
}

// Rows are kept while the ids and their order stay the same, so a rename, a new count or a pause
// updates them in place and the keyboard focus survives. Going from A, B to B, A, or adding a
// queue, replaces all rows.
void SidebarView::rebuildQueueRows(const std::vector<SidebarQueueEntry>& entries) {
    bool sameQueues = entries.size() == queueRows_.size();
    for (std::size_t i = 0; sameQueues && i < entries.size(); ++i)
        sameQueues = queueRows_[i]->entry().id == entries[i].id;
    if (!sameQueues) {
        for (SidebarQueueRow* row : queueRows_) {
            queueList_->removeWidget(row);
            // Deleted later, not at once: a refresh can be set off by a click on one of these
            // rows, whose signal would then still be running.
            row->deleteLater();
        }
        queueRows_.clear();
        for (const SidebarQueueEntry& entry : entries) {
            auto* row = new SidebarQueueRow(accent_, queuesSection_);
            // Copied for the handlers, because entry refers into the model that refresh() holds
            // only for the length of the call.
            const zanth::ZanthUUID id = entry.id;
            connect(row, &SidebarQueueRow::selectRequested, this,
                    [this, id] { viewModel_.setSelectedFilter(FetchSidebarFilter::queue(id)); });
            connect(row, &SidebarQueueRow::toggleRequested, this, [this, id] { viewModel_.toggleQueuePause(id); });
            // New buttons need the filter again, or the arrow keys would stop working on queues
            // after a rebuild.
            row->selectButton()->installEventFilter(this);
            queueList_->addWidget(row);
            queueRows_.push_back(row);
        }
    }
    // Runs for kept and new rows alike; by now there is one row for each entry, in the same order.
    // New rows get their name, symbol and tooltips only here.
    for (std::size_t i = 0; i < entries.size(); ++i) queueRows_[i]->setEntry(entries[i]);
}

}  // namespace fetchwell
