// The inspector's error card, transfer details and installer check.

#include "app/views/downloads/DownloadInspectorView.h"

#include <QApplication>
#include <QEvent>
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
#include <limits>

#include "app/desktop/ZanthSuiteBridgeService.h"
#include "app/viewmodel/FetchwellViewModel.h"
#include "app/views/downloads/DownloadInspectorWidgets.h"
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

namespace fetchwell {

using zanth::ZanthLanguage;

namespace {

// The merged subtitle file's button: its name on one line, shortened in the middle to the room the
// row leaves, so a long name keeps the column's width and its ".srt" ending in view.
class SubtitleFileButton : public QToolButton {
public:
    // Measures the room around the text once, then shows the full name until the first resize.
    SubtitleFileButton(QString name, const QIcon& icon, const QFont& font) : fullName_(std::move(name)) {
        setAutoRaise(true);
        setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        setIcon(icon);
        setFont(font);
        // A tool button keeps its whole width by default; this one gives way down to an ellipsis.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        // A text of known width for the measurement below. Style, icon and font must be set before
        // it, because the size hint depends on all three.
        setText(QStringLiteral("x"));
        // The button's room beside its text: icon, gap and margins.
        chrome_ = QToolButton::sizeHint().width() - fontMetrics().horizontalAdvance(QStringLiteral("x"));
        showName(std::numeric_limits<int>::max());
    }

    // Asks for the width of the full name, not of the text on show. If the shortened text were
    // measured, the button would have no reason to grow back when the row gets wider.
    QSize sizeHint() const override {
        return {chrome_ + fontMetrics().horizontalAdvance(fullName_), QToolButton::sizeHint().height()};
    }
    // The narrowest useful state is the ellipsis alone, which lets the layout shrink the button
    // that far.
    QSize minimumSizeHint() const override {
        return {chrome_ + fontMetrics().horizontalAdvance(QString(QChar(0x2026))),
                QToolButton::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QToolButton::resizeEvent(event);
        // A button 140 wide with 30 taken by icon and margins leaves 110 for the name.
        showName(width() - chrome_);
    }

private:
    void showName(int room) {
        // Shortening comes before the "&" is doubled, so the width is measured on the letters that
        // are drawn and a doubled pair cannot be cut in half. The room can be negative in a very
        // narrow button, hence the lower bound of 0.
        const QString shown = fontMetrics().elidedText(fullName_, Qt::ElideMiddle, std::max(0, room));
        // A "&" in the name is a letter, not a shortcut mark.
        const QString text = QString(shown).replace(QLatin1Char('&'), QStringLiteral("&&"));
        if (text != this->text()) setText(text);
    }

    // Kept apart from text(), which may hold a shortened name with doubled "&" signs.
    QString fullName_;
    // Measured in the constructor only, so icon, font and style should not be changed afterwards.
    int chrome_ = 0;
};

}  // namespace

// Visibility is set on every pass, while the card's widgets are built only when renew() returns
// true for the key. The key holds the task's id and every text shown, so new advice or another
// task with the same advice gets its own widgets and handlers.
void DownloadInspectorView::applyErrorCard(const InspectorPass& pass) {
    Parts& p = *parts_;
    const DownloadTaskRecord& task = pass.task;
    const std::string& idText = pass.idText;
    const InspectorSections& sections = pass.sections;
    // Error card: the advice, recomputed from the task and its newest log lines.
    p.errorCard->setVisible(sections.errorCard);
    if (sections.errorCard) {
        const DownloadErrorAdvice advice = viewModel_.errorAdvice(task);
        // The second button needs both an action and a label; with one of them missing it is left
        // out here and in the key.
        const bool secondary = advice.secondaryAction && advice.secondaryActionLabel;
        if (p.errorContent->renew(inspectorKey({idText, advice.title, advice.explanation, advice.primaryActionLabel,
                                                secondary ? *advice.secondaryActionLabel : ""}))) {
            auto* wand = new QLabel();
            wand->setPixmap(actionSymbolPixmap("wand.and.stars", 12, ZanthGlassTokens::warning(), devicePixelRatioF()));
            auto* title = inspectorLabel(inspectorWrappable(qsInspector(advice.title)), inspectorCaption(QFont::Bold),
                                         ZanthGlassTokens::textPrimary());
            title->setWordWrap(true);
            auto* heading = inspectorRow({wand, title}, -1);
            // Index 1 is the title: it takes the width left by the icon and wraps inside it. The
            // cast relies on inspectorRow laying its widgets out in a QHBoxLayout.
            static_cast<QHBoxLayout*>(heading->layout())->setStretch(1, 1);
            p.errorContent->column()->addWidget(heading);
            auto* explanation = inspectorLabel(inspectorWrappable(qsInspector(advice.explanation)), inspectorCaption2(),
                                               ZanthGlassTokens::textSecondary());
            explanation->setWordWrap(true);
            p.errorContent->column()->addWidget(explanation);
            const zanth::ZanthUUID id = task.id;
            auto act = [this, id](const DownloadRecoveryActionKind& action) {
                // A click can come after the inspector has moved on to another task or to none.
                // The handler then does nothing; otherwise it acts on the current record, not on
                // the one the card was built from.
                if (!parts_->task || parts_->task->id != id) return;
                viewModel_.executeRecoveryAction(action, *parts_->task);
            };
            auto* primary =
                inspectorPrimaryButton("", qsInspector(advice.primaryActionLabel), inspectorCaption(QFont::Bold));
            primary->setObjectName("recovery-primary");
            // The action is copied into the handler because `advice` is a local that is gone by
            // the time of the click.
            connect(primary, &QPushButton::clicked, this, [act, action = advice.primaryAction] { act(action); });
            auto* line = new QWidget();
            auto* lineLayout = new zanth::ZanthFlowLayout(8, 6, line);
            lineLayout->setContentsMargins(0, 0, 0, 0);
            lineLayout->addWidget(primary);
            if (secondary) {
                auto* second = inspectorGlassButton("", qsInspector(*advice.secondaryActionLabel), false,
                                                    inspectorCaption(QFont::Medium));
                second->setObjectName("recovery-secondary");
                connect(second, &QPushButton::clicked, this, [act, action = *advice.secondaryAction] { act(action); });
                lineLayout->addWidget(second);
            }
            p.errorContent->column()->addWidget(line);
        }
    }
}

// Works out all rows, notes and menus first and folds them into one key, then builds the column
// only if renew() returns true. Whatever is drawn below has to be part of that key, or a change to
// it would leave old widgets on screen.
void DownloadInspectorView::applyTransfer(const InspectorPass& pass) {
    Parts& p = *parts_;
    const DownloadTaskRecord& task = pass.task;
    const ZanthLanguage language = pass.language;
    const auto t = [&pass](std::string_view en, std::string_view tr) { return pass.t(en, tr); };
    const std::string& idText = pass.idText;
    // Transfer details.
    const auto rows = transferInfoRows(task, language);
    const FetchwellSettings& settings = viewModel_.settings();
    const bool queueRow = showsQueueRow(task, settings);
    const bool capRow = showsSpeedCapRow(task);
    const SpeedCapLabel cap = speedCapLabel(task, language);
    // The "en"/"tr" pair puts the language itself into the key, so a switch also refreshes
    // headings and menu names. "\x01" marks a missing subtitle path and keeps it apart from an
    // empty one.
    std::string transferKey =
        inspectorKey({idText, zanthText("en", "tr", language), cap.text, task.bilingualSubtitlePath.value_or("\x01")});
    for (const auto& r : rows) transferKey += inspectorKey({r.label, r.value});
    const std::optional<std::string> lostPart = lostPartNote(task, language);
    if (lostPart) transferKey += inspectorKey({"lost part", *lostPart});
    // Queue ids and names count only while the row is shown. Renaming a queue or moving the task
    // then rebuilds the menu, but leaves a completed task's details alone.
    if (queueRow) {
        transferKey += task.queueID.uuidString();
        for (const auto& q : settings.queues) transferKey += inspectorKey({q.id.uuidString(), q.displayName(language)});
    }
    // Needed besides the cap's text, which is "Unlimited" both for a running task that has the row
    // and for a finished one that does not.
    transferKey += capRow ? "cap" : "";
    if (p.transfer->renew(transferKey)) {
        QVBoxLayout* c = p.transfer->column();
        c->addWidget(inspectorLabel(t("TRANSFER DETAILS", "TRANSFER BİLGİSİ"), inspectorCaption2(QFont::Bold),
                                    ZanthGlassTokens::textMuted()));
        for (const auto& r : rows) c->addWidget(inspectorInfoRowWidget(r.label, r.value));
        if (lostPart) {
            auto* note = inspectorLabel(inspectorWrappable(qsInspector(*lostPart)), inspectorCaption2(),
                                        ZanthGlassTokens::warning());
            note->setWordWrap(true);
            c->addWidget(note);
        }
        // The handlers keep this copy of the id, since `pass` belongs to the caller and may not
        // exist at the click.
        const zanth::ZanthUUID id = task.id;
        // This helper may capture by reference because it is used only during this call, unlike
        // the click handlers, which outlive it and capture by value.
        auto menuRow = [&](const QString& name, QWidget* control) {
            c->addWidget(
                inspectorRow({inspectorLabel(name, inspectorCaption(), ZanthGlassTokens::textMuted()), control}, 1));
        };
        if (task.bilingualSubtitlePath) {
            const std::filesystem::path file(*task.bilingualSubtitlePath);
            auto* button = new SubtitleFileButton(QString::fromStdString(file.filename().string()),
                                                  actionSymbolIcon("captions.bubble.fill", 10, accent_),
                                                  inspectorCaption2(QFont::DemiBold));
            button->setObjectName("subtitle-file");
            connect(button, &QToolButton::clicked, this, [this, id] {
                // Looks at the current task again: it may have been replaced, or have lost its
                // subtitle path, since the button was made.
                if (parts_->task && parts_->task->id == id && parts_->task->bilingualSubtitlePath) {
                    // revealInFinder takes a whole task, so a copy is given the subtitle as its
                    // final file. The inspector's own record keeps pointing at the download.
                    DownloadTaskRecord subtitle = *parts_->task;
                    subtitle.finalFilePath = parts_->task->bilingualSubtitlePath;
                    viewModel_.revealInFinder(subtitle);
                }
            });
            menuRow(t("Bilingual SRT", "Çift Dilli Altyazı"), button);
        }
        auto menuButton = [&](const QString& text, const QColor& color) {
            auto* button = new QToolButton();
            button->setAutoRaise(true);
            button->setPopupMode(QToolButton::InstantPopup);
            // The style's own menu arrow sits over the text's end; the arrow is drawn as text instead.
            button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
            button->setText(text + QStringLiteral(" \u25BE"));
            button->setFont(inspectorCaption(QFont::DemiBold));
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, color);
            button->setPalette(palette);
            // The button is the menu's parent, so the menu is deleted along with it when the
            // column is rebuilt.
            button->setMenu(new QMenu(button));
            return button;
        };
        if (queueRow) {
            auto* button =
                menuButton(bars::qtTitle(settings.queueProfile(task.queueID).displayName(language)), accent_);
            button->setObjectName("queue-menu");
            // Lists every queue, the task's present one included; the button's own text tells
            // which that is.
            for (const auto& q : settings.queues) {
                // The queue's id is copied, so the handler does not depend on an entry of
                // settings.queues that may change later.
                button->menu()->addAction(bars::qtTitle(q.displayName(language)), this,
                                          [this, id, queue = q.id] { viewModel_.moveTask(id, queue); });
            }
            menuRow(t("Queue", "Kuyruk"), button);
        }
        if (capRow) {
            auto* button = menuButton(qsInspector(cap.text), cap.limited ? ZanthGlassTokens::warning() : accent_);
            button->setObjectName("cap-menu");
            // nullopt stands for no cap, the same state that speedCapLabel shows as "Unlimited".
            button->menu()->addAction(t("Unlimited", "Sınırsız"), this,
                                      [this, id] { viewModel_.setTaskSpeedLimit(id, std::nullopt); });
            button->menu()->addSeparator();
            for (double mbps : kInspectorSpeedCaps) {
                // The label drops any fraction, so a cap of 2.5 would read "2 MB/s", while the
                // handler passes on the exact number. The view model gets megabytes here, though
                // the task stores its limit in bytes per second.
                button->menu()->addAction(
                    qsInspector(zanth::number::formatInteger(static_cast<std::int64_t>(mbps)) + " MB/s"), this,
                    [this, id, mbps] { viewModel_.setTaskSpeedLimit(id, mbps); });
            }
            menuRow(t("Task Speed Cap", "Görev Hız Sınırı"), button);
        }
    }
}

// Shows one of two states: a check button while the task has no report, or the verdict with its
// detail once it has one. The divider follows the section's visibility, so no stray line remains
// when it is hidden.
void DownloadInspectorView::applyInstaller(const InspectorPass& pass) {
    Parts& p = *parts_;
    const DownloadTaskRecord& task = pass.task;
    const ZanthLanguage language = pass.language;
    const auto t = [&pass](std::string_view en, std::string_view tr) { return pass.t(en, tr); };
    const std::string& idText = pass.idText;
    const InspectorSections& sections = pass.sections;
    // Installer check.
    p.installerDivider->setVisible(sections.installer);
    p.installer->setVisible(sections.installer);
    if (sections.installer) {
        const auto verdict = installerVerdict(task, language);
        const std::string detail = task.securityReport ? task.securityReport->detailMessage : "";
        // Verdict and detail are both empty before the check, so the arrival of a report changes
        // the key and the button gives way to the result.
        if (p.installer->renew(
                inspectorKey({idText, zanthText("en", "tr", language), verdict ? verdict->text : "", detail}))) {
            auto* title = inspectorLabel(t("INSTALLER SIGNATURE", "KURULUM İMZA KONTROLÜ"),
                                         inspectorCaption2(QFont::Bold), ZanthGlassTokens::textMuted());
            // Without a verdict the label is empty but still fills its place beside the title.
            QLabel* state =
                inspectorLabel(verdict ? qsInspector(verdict->text) : QString(), inspectorCaption2(QFont::Bold),
                               verdict ? verdict->color : ZanthGlassTokens::textMuted());
            p.installer->column()->addWidget(inspectorRow({title, state}, 1));
            if (!task.securityReport) {
                const zanth::ZanthUUID id = task.id;
                auto* check =
                    inspectorGlassButton("checkmark.seal", t("Check Digital Signature", "Dijital İmzayı Kontrol Et"),
                                         false, inspectorCaption2(QFont::DemiBold));
                // Only the id is handed over. Nothing changes here on the click itself; the result
                // appears when a later pass brings a task with a securityReport.
                connect(check, &QPushButton::clicked, this, [this, id] { viewModel_.inspectInstallerSecurity(id); });
                p.installer->column()->addWidget(inspectorRow({check}, 1));
            } else {
                // Cutting to 600 characters limits the text that has to be wrapped; the height
                // limit below hides whatever still runs past the third line.
                auto* text = inspectorLabel(qsInspector(detail).left(600), inspectorCaption2(),
                                            ZanthGlassTokens::textSecondary());
                text->setWordWrap(true);
                // At most three lines.
                text->setMaximumHeight(QFontMetrics(text->font()).lineSpacing() * 3);
                p.installer->column()->addWidget(text);
            }
        }
    }
}

}  // namespace fetchwell
