#pragma once

// The inspector's private pieces, shared by the files of its sections.

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/views/downloads/DownloadInspectorView.h"
#include "app/views/downloads/ActionSymbols.h"
#include "app/views/downloads/DownloadRowCard.h"
#include "app/views/downloads/VideoThumbnailView.h"
#include "app/views/parts/BarWidgets.h"
#include "app/views/parts/WorkspaceParts.h"
#include "core/media/MediaClipRangeParser.h"
#include "core/media/MediaThumbnailService.h"
#include "core/model/DownloadDurationFormatter.h"
#include "core/model/InstallerSecurityInspector.h"
#include "core/model/NetworkProxyConfig.h"
#include "kit-ui/chrome/ZanthChromeSupport.h"
#include "kit-ui/design/ZanthButtonStyles.h"
#include "kit-ui/design/ZanthColor.h"
#include "kit-ui/design/ZanthFlowLayout.h"
#include "kit-ui/design/ZanthGlassCard.h"
#include "kit-ui/design/ZanthGlassTokens.h"
#include "kit-ui/design/ZanthLook.h"
#include "kit-ui/design/ZanthSymbols.h"
#include "kit/format/ZanthByteFormatter.h"
#include "kit/localization/ZanthText.h"
#include "kit/platform/NumberFormat.h"

class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;

namespace fetchwell {

class VideoThumbnailView;

using zanth::ZanthGlassTokens;

inline QString qsInspector(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Long names and links wrap anywhere: a break chance after separators and every 16 characters
// of an unbroken run, so one word never widens the column.
inline QString inspectorWrappable(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    int run = 0;
    for (QChar c : text) {
        out += c;
        if (c.isSpace()) {
            run = 0;
        } else if (c == QLatin1Char('/') || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.') ||
                   c == QLatin1Char('?') || c == QLatin1Char('&') || c == QLatin1Char('=') || ++run >= 16) {
            out += QChar(0x200B);
            run = 0;
        }
    }
    return out;
}

inline QFont inspectorCaption(QFont::Weight weight = QFont::Normal) { return zanth::zanthFont(10, weight); }
inline QFont inspectorCaption2(QFont::Weight weight = QFont::Normal) { return zanth::zanthFont(9, weight); }
inline QFont inspectorMono(double size) {
    return zanth::zanthFont(size, QFont::Normal, zanth::ZanthFontDesign::monospaced);
}

inline QLabel* inspectorLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr) {
    return zanth::zanthPlainLabel(text, font, color, parent);
}

// The text as the user reads it: without the break chances and direction marks added for showing.
inline QString inspectorShownPlainText(QString text) {
    text.remove(QChar(0x200B));
    for (char16_t mark : {u'\u2066', u'\u2067', u'\u2068', u'\u2069'}) text.remove(QChar(mark));
    return text;
}

// `text` wrapped at `width` into at most `maxLines` lines, the last ending in an ellipsis when
// more would follow.
inline QString inspectorClampedText(const QString& text, const QFont& font, int width, int maxLines) {
    return clampedToLines(text, font, width, maxLines, inspectorShownPlainText);
}

// A name or link the user can select and copy. A copy is what the selection stands for: the
// text as read, without the break chances that let it wrap, and where it reaches the ellipsis of
// a cut link, the rest of the link whole. `maxLines` above 0 caps the lines shown.
class InspectorSelectableLabel : public QLabel {
    Q_OBJECT

public:
    InspectorSelectableLabel(const QFont& font, const QColor& color, int maxLines, QWidget* parent = nullptr)
        : QLabel(parent), maxLines_(maxLines) {
        setFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::WindowText, color);
        setPalette(palette);
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setCursor(Qt::IBeamCursor);
        // Should the label break a line where the clamp did not, the lines past the cap stay unseen.
        if (maxLines_ > 0) setMaximumHeight(maxLines_ * fontMetrics().lineSpacing() + 2);
    }

    // `whole`: what the text stands for when the wrappable one is only its beginning.
    void setShownText(const QString& wrappable, const QString& whole = {}) {
        full_ = wrappable;
        whole_ = whole.isEmpty() ? inspectorShownPlainText(wrappable) : whole;
        clamp();
    }
    // What Copy puts on the clipboard.
    QString copiedText() const {
        if (!hasSelectedText()) return {};
        const QString shown = text();
        const int start = selectionStart();
        const int end = start + static_cast<int>(selectedText().size());
        const QString& whole = whole_;
        const qsizetype from = inspectorShownPlainText(shown.left(start)).size();
        const qsizetype to = inspectorShownPlainText(shown.left(end)).size();
        // The shown text is the whole one's beginning, ended by an ellipsis when it was cut.
        const bool cut = inspectorShownPlainText(shown) != whole;
        if (cut && end >= shown.size()) return whole.mid(from);
        return whole.mid(from, to - from);
    }

public Q_SLOTS:
    // Edit > Copy and its shortcut reach the focused label here.
    void copy() {
        if (hasSelectedText()) QGuiApplication::clipboard()->setText(copiedText());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        clamp();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy)) {
            copy();
            event->accept();
            return;
        }
        QLabel::keyPressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (hasSelectedText() && clipboard->supportsSelection())
            clipboard->setText(copiedText(), QClipboard::Selection);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu menu(this);
        QAction* copyAction = menu.addAction(QString::fromUtf8(zanth::zanthText("Copy", "Kopyala").c_str()));
        copyAction->setEnabled(hasSelectedText());
        connect(copyAction, &QAction::triggered, this, &InspectorSelectableLabel::copy);
        menu.exec(event->globalPos());
    }

private:
    void clamp() {
        const QString shown =
            maxLines_ > 0 ? inspectorClampedText(full_, font(), contentsRect().width() - 2, maxLines_) : full_;
        if (shown != text()) setText(shown);
    }

    QString full_;
    QString whole_;
    int maxLines_;
};

inline QPushButton* inspectorGlassButton(std::string_view symbol, const QString& text, bool active, const QFont& font,
                                         QWidget* parent = nullptr) {
    auto* button = new QPushButton(parent);
    if (!text.isEmpty()) button->setText(bars::qtTitle(text.toStdString()));
    if (!symbol.empty()) {
        button->setIcon(actionSymbolIcon(symbol, 12, ZanthGlassTokens::textPrimary()));
        button->setIconSize(QSize(12, 12));
    }
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    zanth::ZanthGlassButtonStyle::apply(button, active);
    return button;
}

inline QPushButton* inspectorPrimaryButton(std::string_view symbol, const QString& text, const QFont& font,
                                           QWidget* parent = nullptr) {
    auto* button = new QPushButton(parent);
    button->setText(bars::qtTitle(text.toStdString()));
    if (!symbol.empty()) {
        button->setIcon(actionSymbolIcon(symbol, 12, QColor::fromRgbF(0, 0, 0, 0.9f)));
        button->setIconSize(QSize(12, 12));
    }
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    zanth::ZanthPrimaryButtonStyle::apply(button);
    return button;
}

// A thin line between sections.
class InspectorDivider : public QWidget {
public:
    explicit InspectorDivider(QWidget* parent = nullptr) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ZanthGlassTokens::borderSubtle()); }
};

// A box whose content is built again only when what it shows changed; progress updates that
// change nothing in it leave it alone (and keep a user's text selection).
class InspectorRebuildBox : public QWidget {
public:
    explicit InspectorRebuildBox(int spacing, QWidget* parent = nullptr)
        : QWidget(parent), column_(new QVBoxLayout(this)) {
        column_->setContentsMargins(0, 0, 0, 0);
        column_->setSpacing(spacing);
    }
    // True when `key` differs from the last one: the old content is gone, add the new.
    bool renew(const std::string& key) {
        if (built_ && key == key_) return false;
        built_ = true;
        key_ = key;
        while (QLayoutItem* item = column_->takeAt(0)) {
            if (QWidget* w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        return true;
    }
    QVBoxLayout* column() const { return column_; }
    // New content of a shown box shows at once, not at the next turn of the event loop.
    void showContent() {
        for (int i = 0; i < column_->count(); ++i) {
            if (QWidget* w = column_->itemAt(i)->widget(); w && !w->isHidden()) continue;
            if (QWidget* w = column_->itemAt(i)->widget(); w && !w->testAttribute(Qt::WA_WState_ExplicitShowHide))
                w->show();
        }
    }

private:
    QVBoxLayout* column_;
    std::string key_;
    bool built_ = false;
};

// A section's title with its verdict at the trailing edge, both on one line while a pixel less of
// size lets them fit; past that the verdict wraps under itself rather than widen the column.
class InspectorVerdictRow : public QWidget {
public:
    InspectorVerdictRow(QLabel* title, QLabel* verdict) : title_(title), verdict_(verdict), font_(title->font()) {
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(kSpacing);
        verdict_->setWordWrap(true);
        verdict_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(title_);
        line->addWidget(verdict_, 1);
    }
    // Call after either text changed.
    void refit() {
        const int room = width() - kSpacing;
        const QFont fitted = bars::fittedFont(
            font_,
            [&](const QFont& font) {
                const QFontMetrics metrics(font);
                return metrics.horizontalAdvance(title_->text()) + metrics.horizontalAdvance(verdict_->text()) <= room;
            },
            1);
        title_->setFont(fitted);
        verdict_->setFont(fitted);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        refit();
    }

private:
    static constexpr int kSpacing = 6;
    QLabel* title_;
    QLabel* verdict_;
    QFont font_;
};

// A row of widgets with a flexible space where `stretchAt` says.
inline QWidget* inspectorRow(std::initializer_list<QWidget*> items, int stretchAt = -1, int spacing = 6) {
    auto* w = new QWidget();
    auto* line = new QHBoxLayout(w);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    int i = 0;
    for (QWidget* item : items) {
        if (i++ == stretchAt) line->addStretch(1);
        item->setParent(w);
        line->addWidget(item);
    }
    if (stretchAt >= i) line->addStretch(1);
    return w;
}

inline QWidget* inspectorInfoRowWidget(const std::string& name, const std::string& value) {
    auto* key = inspectorLabel(qsInspector(name), inspectorCaption(), ZanthGlassTokens::textMuted());
    auto* shown = new ElidedLabel(Qt::ElideMiddle);
    shown->setFont(inspectorCaption(QFont::Medium));
    zanth::zanthSetLabelColor(shown, ZanthGlassTokens::textPrimary());
    shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    shown->setFullText(qsInspector(value));
    shown->setToolTip(bars::plainToolTip(qsInspector(value).left(500)));
    auto* w = inspectorRow({key, shown}, 1, 8);
    static_cast<QHBoxLayout*>(w->layout())->setStretch(2, 1);
    return w;
}

// The error card's frame: danger at 0.12 with a 1 pt border at 0.38.
class InspectorErrorCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r(rect());
        zanth::zanthFillShape(p, r, 10, zanth::zanthWithOpacity(ZanthGlassTokens::danger(), 0.12));
        zanth::zanthStrokeInside(p, r, 10, zanth::zanthWithOpacity(ZanthGlassTokens::danger(), 0.38));
    }
};

// A rounded surface1 well behind a text (digest, log).
class InspectorWell : public QWidget {
public:
    InspectorWell(double radius, QWidget* parent = nullptr) : QWidget(parent), radius_(radius) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        zanth::zanthFillShape(p, QRectF(rect()), radius_, ZanthGlassTokens::surface1());
    }

private:
    double radius_;
};

// The parallel lanes, painted: a lane per row, whatever their number, with no widget per lane.
class InspectorLanesView : public QWidget {
public:
    InspectorLanesView(QColor accent, QWidget* parent = nullptr) : QWidget(parent), accent_(std::move(accent)) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setRows(std::vector<InspectorLaneRow> rows) {
        if (rows == rows_) return;
        const bool grew = rows.size() != rows_.size();
        rows_ = std::move(rows);
        if (grew) {
            setFixedHeight(static_cast<int>(rows_.size()) * kRow - (rows_.empty() ? 0 : kGap));
            // The section around the lanes keeps a layout that may not have run since the section
            // was hidden (its request came while it was not shown): such a layout asks for no new
            // pass, and the column would go on giving the section its old, heading-only height.
            // Run here, it tells the column the new height at once.
            if (QWidget* section = parentWidget(); section && section->layout()) section->layout()->activate();
        }
        update();
    }
    const std::vector<InspectorLaneRow>& rows() const { return rows_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QFont number = inspectorCaption2(QFont::Bold);
        const QFont bytes = inspectorCaption2();
        const QFont percent = inspectorCaption2(QFont::DemiBold);
        const double w = width();
        // The painter mirrors the alignment of text in its own direction; the rest is mirrored here.
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        const auto leading = [&](const QRectF& r) {
            return rtl ? QRectF(w - r.right(), r.top(), r.width(), r.height()) : r;
        };
        const int first = std::max(0, event->rect().top() / kRow);
        const int last = std::min(static_cast<int>(rows_.size()) - 1, event->rect().bottom() / kRow);
        for (int i = first; i <= last; ++i) {
            const auto& r = rows_[static_cast<std::size_t>(i)];
            const double top = i * kRow;
            const QRectF text(0, top, w, kText);
            p.setFont(number);
            p.setPen(accent_);
            const QString n = qsInspector(r.number);
            p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, n);
            const double numberWidth = QFontMetricsF(number).horizontalAdvance(n) + 6;
            p.setFont(percent);
            p.setPen(ZanthGlassTokens::textPrimary());
            p.drawText(text, Qt::AlignRight | Qt::AlignVCenter, qsInspector(r.percent));
            p.setFont(bytes);
            p.setPen(ZanthGlassTokens::textSecondary());
            p.drawText(leading(text.adjusted(numberWidth, 0, -40, 0)),
                       (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextForceLeftToRight,
                       qsInspector(r.bytes));
            const QRectF bar(0, top + kText + 3, w, 4);
            p.setPen(Qt::NoPen);
            p.setBrush(ZanthGlassTokens::surface2());
            p.drawRoundedRect(bar, 2, 2);
            if (r.fraction > 0) {
                p.setBrush(r.color);
                p.drawRoundedRect(leading(QRectF(bar.left(), bar.top(), bar.width() * r.fraction, bar.height())), 2, 2);
            }
        }
    }

private:
    static constexpr int kText = 12;
    static constexpr int kGap = 7;
    static constexpr int kRow = kText + 3 + 4 + kGap;
    QColor accent_;
    std::vector<InspectorLaneRow> rows_;
};

// Clicks on a finished media task's picture play it.
class InspectorClickFilter : public QObject {
public:
    InspectorClickFilter(std::function<void()> onClick, QObject* parent)
        : QObject(parent), onClick_(std::move(onClick)) {}
    bool enabled = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (enabled && event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            onClick_();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> onClick_;
};

inline std::string inspectorKey(std::initializer_list<std::string_view> parts) {
    std::string key;
    for (auto part : parts) {
        key += part;
        key += '\x1f';
    }
    return key;
}

// What every section of one pass over a task reads.
struct InspectorPass {
    const DownloadTaskRecord& task;
    zanth::ZanthLanguage language;
    InspectorSections sections;
    bool completed;
    std::string idText;

    QString t(std::string_view en, std::string_view tr) const {
        return qsInspector(zanth::zanthText(en, tr, language));
    }
};

struct DownloadInspectorView::Parts {
    QStackedWidget* stack = nullptr;
    QLabel* emptyText = nullptr;
    QScrollArea* scroll = nullptr;

    // Header.
    InspectorRebuildBox* thumbnailBox = nullptr;
    VideoThumbnailView* thumbnail = nullptr;
    InspectorClickFilter* thumbnailClick = nullptr;
    InspectorSelectableLabel* name = nullptr;
    InspectorSelectableLabel* link = nullptr;
    InspectorRebuildBox* buttons = nullptr;
    InspectorRebuildBox* chips = nullptr;

    QWidget* errorCard = nullptr;
    InspectorRebuildBox* errorContent = nullptr;
    InspectorRebuildBox* transfer = nullptr;
    QWidget* installerDivider = nullptr;
    InspectorRebuildBox* installer = nullptr;

    QLabel* hashState = nullptr;
    QWidget* otherDigestGroup = nullptr;
    QLabel* otherDigestName = nullptr;
    InspectorSelectableLabel* otherDigest = nullptr;
    QWidget* digestGroup = nullptr;
    InspectorSelectableLabel* digest = nullptr;
    QPushButton* copyDigest = nullptr;
    QWidget* verifyRow = nullptr;
    QLineEdit* expected = nullptr;
    QPushButton* verify = nullptr;
    QLabel* hashTitle = nullptr;
    InspectorVerdictRow* hashHeading = nullptr;

    QWidget* lanesDivider = nullptr;
    QWidget* lanesGroup = nullptr;
    QLabel* lanesTitle = nullptr;
    InspectorLanesView* lanes = nullptr;

    QToolButton* logHeading = nullptr;
    QWidget* logBody = nullptr;
    QLabel* logEmpty = nullptr;
    QWidget* logWell = nullptr;
    QPlainTextEdit* logText = nullptr;
    QPushButton* copyLog = nullptr;
    std::vector<std::string> shownLog;
    bool logBuilt = false;

    std::optional<DownloadTaskRecord> task;
};

}  // namespace fetchwell
