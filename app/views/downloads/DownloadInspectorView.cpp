

/*
 * Builds the inspector panel once and then keeps its widgets in step with the selected download.
 * The constructor makes a stack of two pages, a hint and a scrolled column of sections, and
 * connects the view model's signals to refresh(). That method fetches the selected task, picks the
 * page, looks after the expected-digest field and passes the record to applyTask(), which runs the
 * section methods in turn. parts_ holds the widget pointers and a copy of the shown task that
 * click handlers read; uiState_ holds the digest typed and whether the log is open.
 */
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

// Translated captions are left empty here and set by refresh() and the section methods, so a
// language change does not need a new view.
DownloadInspectorView::DownloadInspectorView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), accent_(std::move(accent)), parts_(new Parts) {
    Parts& p = *parts_;
    setPalette(zanth::zanthGlassPalette());
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The order of the addWidget() calls fixes the page numbers refresh() uses: the hint is added
    // first and is 0, the scroll area second and is 1.
    p.stack = new QStackedWidget();
    outer->addWidget(new zanth::ZanthGlassCard(14, 14, p.stack, this));

    // Empty state.
    auto* empty = new QWidget();
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    auto* info = new QLabel();
    info->setPixmap(actionSymbolPixmap("info.circle", 28, ZanthGlassTokens::textMuted(), devicePixelRatioF()));
    info->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(info);
    p.emptyText =
        inspectorLabel("", zanth::zanthFont(zanth::ZanthTextStyle::callout), ZanthGlassTokens::textSecondary());
    p.emptyText->setAlignment(Qt::AlignCenter);
    p.emptyText->setWordWrap(true);
    emptyColumn->addWidget(p.emptyText);
    emptyColumn->addStretch(1);
    p.stack->addWidget(empty);

    // Task view.
    p.scroll = new QScrollArea();
    // Only a frame for the details: Tab goes to its controls, never to the frame itself.
    p.scroll->setFocusPolicy(Qt::NoFocus);
    // The content follows the viewport's width, and with the horizontal bar off, an entry that can
    // neither wrap nor shrink would be cut off at the edge.
    p.scroll->setWidgetResizable(true);
    p.scroll->setFrameShape(QFrame::NoFrame);
    p.scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    p.scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 4, 0);
    column->setSpacing(14);
    p.scroll->setWidget(content);
    // setWidget() turns the fill back on: the card's own surface shows behind the entries.
    content->setAutoFillBackground(false);
    p.stack->addWidget(p.scroll);

    // Header.
    auto* header = new QWidget();
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(8);
    p.thumbnailBox = new InspectorRebuildBox(0);
    // One filter serves each picture the header builds, so it belongs to the view and reads
    // parts_->task at the click. Once the selection is cleared there is no task and the click does
    // nothing.
    p.thumbnailClick = new InspectorClickFilter(
        [this] {
            if (parts_->task) viewModel_.openDownloadedFile(*parts_->task);
        },
        this);
    headerColumn->addWidget(p.thumbnailBox);
    p.name = new InspectorSelectableLabel(zanth::zanthFont(14, QFont::Bold), ZanthGlassTokens::textPrimary(), 0);
    headerColumn->addWidget(p.name);
    // Two lines at most: a long signed link must not push the buttons and the error card down.
    p.link = new InspectorSelectableLabel(inspectorMono(10), ZanthGlassTokens::textMuted(), 2);
    headerColumn->addWidget(p.link);
    p.buttons = new InspectorRebuildBox(0);
    headerColumn->addWidget(p.buttons);
    p.chips = new InspectorRebuildBox(0);
    headerColumn->addWidget(p.chips);
    column->addWidget(header);

    // Error card.
    p.errorCard = new InspectorErrorCard();
    auto* errorPad = new QVBoxLayout(p.errorCard);
    errorPad->setContentsMargins(10, 10, 10, 10);
    p.errorContent = new InspectorRebuildBox(8);
    errorPad->addWidget(p.errorContent);
    column->addWidget(p.errorCard);

    column->addWidget(new InspectorDivider());
    p.transfer = new InspectorRebuildBox(6);
    column->addWidget(p.transfer);
    p.installerDivider = new InspectorDivider();
    column->addWidget(p.installerDivider);
    p.installer = new InspectorRebuildBox(6);
    column->addWidget(p.installer);
    column->addWidget(new InspectorDivider());

    // Checksum.
    auto* hash = new QWidget();
    auto* hashColumn = new QVBoxLayout(hash);
    hashColumn->setContentsMargins(0, 0, 0, 0);
    hashColumn->setSpacing(8);
    p.hashTitle = inspectorLabel("", inspectorCaption2(QFont::Bold), ZanthGlassTokens::textMuted());
    p.hashState = inspectorLabel("", inspectorCaption2(QFont::Bold), ZanthGlassTokens::textMuted());
    p.hashHeading = new InspectorVerdictRow(p.hashTitle, p.hashState);
    hashColumn->addWidget(p.hashHeading);
    // The file's digest in the algorithm that did not match, named by that algorithm.
    p.otherDigestGroup = new QWidget();
    auto* otherColumn = new QVBoxLayout(p.otherDigestGroup);
    otherColumn->setContentsMargins(0, 0, 0, 0);
    otherColumn->setSpacing(4);
    p.otherDigestName = inspectorLabel("", inspectorCaption2(QFont::Bold), ZanthGlassTokens::textMuted());
    otherColumn->addWidget(p.otherDigestName);
    auto* otherWell = new InspectorWell(8);
    auto* otherPad = new QVBoxLayout(otherWell);
    otherPad->setContentsMargins(8, 8, 8, 8);
    p.otherDigest = new InspectorSelectableLabel(inspectorMono(10.5), ZanthGlassTokens::textPrimary(), 0);
    p.otherDigest->setObjectName("other-digest");
    otherPad->addWidget(p.otherDigest);
    otherColumn->addWidget(otherWell);
    hashColumn->addWidget(p.otherDigestGroup);
    p.digestGroup = new QWidget();
    auto* digestColumn = new QVBoxLayout(p.digestGroup);
    digestColumn->setContentsMargins(0, 0, 0, 0);
    digestColumn->setSpacing(4);
    auto* digestWell = new InspectorWell(8);
    auto* digestPad = new QVBoxLayout(digestWell);
    digestPad->setContentsMargins(8, 8, 8, 8);
    // Selectable by mouse and keyboard like the name and link; a copy leaves out the break chances.
    p.digest = new InspectorSelectableLabel(inspectorMono(10.5), ZanthGlassTokens::textPrimary(), 0);
    p.digest->setObjectName("digest");
    digestPad->addWidget(p.digest);
    digestColumn->addWidget(digestWell);
    p.copyDigest = inspectorGlassButton("doc.on.doc", "", false, inspectorCaption2());
    digestColumn->addWidget(inspectorRow({p.copyDigest}, 1));
    hashColumn->addWidget(p.digestGroup);
    p.expected = new QLineEdit();
    p.expected->setFont(inspectorMono(11));
    p.expected->setFrame(false);
    p.expected->setTextMargins(8, 6, 8, 6);
    p.expected->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border-radius: 7px; color: %2; }")
                                  .arg(ZanthGlassTokens::surface1().name(QColor::HexArgb),
                                       ZanthGlassTokens::textPrimary().name(QColor::HexArgb)));
    p.verify = inspectorGlassButton("", "", true, inspectorCaption(QFont::DemiBold));
    p.verifyRow = inspectorRow({p.expected, p.verify}, -1);
    // Stretch 1 on item 0 gives the spare width to the field. The cast holds only as long as
    // inspectorRow() uses a QHBoxLayout, as static_cast does not check.
    static_cast<QHBoxLayout*>(p.verifyRow->layout())->setStretch(0, 1);
    hashColumn->addWidget(p.verifyRow);
    column->addWidget(hash);
    // Takes the digest from the current record instead of the label, whose text is cut and has
    // break chances in it. A record without SHA-256 leaves the clipboard alone.
    connect(p.copyDigest, &QPushButton::clicked, this, [this] {
        if (!parts_->task) return;
        if (const auto sha256 = checksumDigests(parts_->task->checksum).sha256)
            viewModel_.copyToClipboard(*sha256, "SHA-256");
    });
    // textEdited reports the user's input, not setText(). When refresh() loads a digest it
    // therefore has to write uiState_ itself, and its setText() does not come back through here.
    connect(p.expected, &QLineEdit::textEdited, this, [this](const QString& text) {
        uiState_.expectedHashInput = text.toStdString();
        parts_->verify->setEnabled(verifyEnabled(uiState_.expectedHashInput));
    });
    // Checks again at the click, as the task may be gone, and takes the text from uiState_, which
    // follows the field. The id sent is that of the download shown at that moment.
    connect(p.verify, &QPushButton::clicked, this, [this] {
        if (parts_->task && verifyEnabled(uiState_.expectedHashInput))
            viewModel_.verifyExpectedSHA256(uiState_.expectedHashInput, parts_->task->id);
    });

    // Lanes.
    p.lanesDivider = new InspectorDivider();
    column->addWidget(p.lanesDivider);
    p.lanesGroup = new QWidget();
    auto* lanesColumn = new QVBoxLayout(p.lanesGroup);
    lanesColumn->setContentsMargins(0, 0, 0, 0);
    lanesColumn->setSpacing(7);
    p.lanesTitle = inspectorLabel("", inspectorCaption2(QFont::Bold), ZanthGlassTokens::textMuted());
    lanesColumn->addWidget(p.lanesTitle);
    p.lanes = new InspectorLanesView(accent_);
    lanesColumn->addWidget(p.lanes);
    column->addWidget(p.lanesGroup);
    column->addWidget(new InspectorDivider());

    // Diagnostics log.
    auto* log = new QWidget();
    auto* logColumn = new QVBoxLayout(log);
    logColumn->setContentsMargins(0, 0, 0, 0);
    logColumn->setSpacing(6);
    p.logHeading = new QToolButton();
    p.logHeading->setObjectName("log-heading");
    p.logHeading->setAutoRaise(true);
    p.logHeading->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    p.logHeading->setIcon(actionSymbolIcon("terminal", 10, accent_));
    p.logHeading->setFont(inspectorCaption2(QFont::Bold));
    p.logHeading->setCursor(Qt::PointingHandCursor);
    {
        QPalette palette = p.logHeading->palette();
        palette.setColor(QPalette::ButtonText, ZanthGlassTokens::textMuted());
        p.logHeading->setPalette(palette);
    }
    logColumn->addWidget(p.logHeading);
    p.logBody = new QWidget();
    auto* bodyColumn = new QVBoxLayout(p.logBody);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(6);
    p.logEmpty = inspectorLabel("", inspectorCaption2(), ZanthGlassTokens::textMuted());
    p.logEmpty->setWordWrap(true);
    bodyColumn->addWidget(p.logEmpty);
    p.logWell = new InspectorWell(7);
    auto* wellPad = new QVBoxLayout(p.logWell);
    wellPad->setContentsMargins(7, 7, 7, 7);
    p.logText = new QPlainTextEdit();
    p.logText->setReadOnly(true);
    p.logText->setFrameShape(QFrame::NoFrame);
    p.logText->setFont(inspectorMono(10));
    p.logText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The well adds a margin of 7 above and below: 136 + 7 + 7 = 150 at full height. Longer logs
    // scroll inside it.
    p.logText->setMaximumHeight(150 - 14);
    p.logText->viewport()->setAutoFillBackground(false);
    {
        QPalette palette = p.logText->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, ZanthGlassTokens::textSecondary());
        p.logText->setPalette(palette);
    }
    wellPad->addWidget(p.logText);
    bodyColumn->addWidget(p.logWell);
    p.copyLog = inspectorGlassButton("doc.on.doc", "", false, inspectorCaption2());
    bodyColumn->addWidget(inspectorRow({p.copyLog}, 1));
    logColumn->addWidget(p.logBody);
    column->addWidget(log);
    column->addStretch(1);
    connect(p.logHeading, &QToolButton::clicked, this,
            [this] { setDiagnosticsLogShown(!uiState_.showDiagnosticsLog); });
    // Fetches the log again instead of copying logText, whose lines went through
    // diagnosticsDisplayLine().
    connect(p.copyLog, &QPushButton::clicked, this, [this] {
        if (!parts_->task) return;
        viewModel_.copyToClipboard(diagnosticsCopyText(viewModel_.logsForTask(parts_->task->id)),
                                   viewModel_.t("Diagnostics Log", "Teşhis Günlüğü"));
    });

    // The loop works because these signals share one member-pointer type; a signal with other
    // parameters would not fit the braces and needs its own connect(). Each of them leads to a
    // full refresh(), where the keys of the rebuild boxes and the comparison in applyLog() spare
    // unchanged parts.
    for (auto signal : {&FetchwellViewModel::tasksChanged, &FetchwellViewModel::selectedTaskIDChanged,
                        &FetchwellViewModel::languageChanged, &FetchwellViewModel::availableVideoPlayersChanged,
                        &FetchwellViewModel::ytDlpAvailableChanged, &FetchwellViewModel::settingsChanged,
                        &FetchwellViewModel::taskLogsChanged, &FetchwellViewModel::selectedFilterChanged,
                        &FetchwellViewModel::searchQueryChanged}) {
        connect(&viewModel_, signal, this, &DownloadInspectorView::refresh);
    }
    // Called by hand once, as the signals report later changes only. It must stay behind the code
    // above because it uses the widgets made there.
    refresh();
}

// parts_ is a plain pointer from new, so it is freed here. The widgets in the layouts are Qt
// children of the view and are deleted after this body, by the QWidget base.
DownloadInspectorView::~DownloadInspectorView() { delete parts_; }

QLineEdit* DownloadInspectorView::expectedHashField() const { return parts_->expected; }
QLabel* DownloadInspectorView::nameLabel() const { return parts_->name; }
QLabel* DownloadInspectorView::linkLabel() const { return parts_->link; }
QPushButton* DownloadInspectorView::verifyButton() const { return parts_->verify; }

// The state is stored as well as applied, because applyLog() sets the visibility from uiState_ on
// each pass; without it the next refresh would undo the change.
void DownloadInspectorView::setDiagnosticsLogShown(bool shown) {
    uiState_.showDiagnosticsLog = shown;
    parts_->logBody->setVisible(shown);
}

void DownloadInspectorView::refresh() {
    Parts& p = *parts_;
    const auto task = viewModel_.selectedTask();
    p.emptyText->setText(
        qsInspector(viewModel_.t("Select a download to inspect segments and SHA-256 verification.",
                                 "Parçaları ve SHA-256 doğrulamasını incelemek için bir indirme seçin.")));
    if (!task) {
        // Dropping the record makes the click handlers that read it do nothing. shownID_ is kept,
        // so choosing the same download again finds the typed digest still there, while another
        // one loads its own.
        p.task.reset();
        p.stack->setCurrentIndex(0);
        return;
    }
    // A change of selection brings the new task's stored digest into the field; the first task
    // shown leaves the field as it starts, empty.
    if (shownID_ != task->id) {
        // With nothing shown before, task A leaves the field empty. Going on to B loads B's
        // digest, or clears the field if B has none, and a later signal for B skips the outer
        // block and keeps what was typed. This happens before applyTask(), as applyChecksum()
        // reads the string to enable the verify button.
        if (shownID_) {
            uiState_.expectedHashInput = task->checksum.expectedSHA256.value_or("");
            p.expected->setText(qsInspector(uiState_.expectedHashInput));
        }
        shownID_ = task->id;
    }
    // Stored on each refresh, not only on a new selection, so handlers connected earlier see the
    // newest record of the same download.
    p.task = task;
    applyTask(*task);
    p.stack->setCurrentIndex(1);
}

// Language, section choice, completed flag and id text are worked out once here and shared, so the
// section methods all judge the same state.
void DownloadInspectorView::applyTask(const DownloadTaskRecord& task) {
    Parts& p = *parts_;
    const InspectorPass pass{task, viewModel_.language(), inspectorSections(task),
                             task.status == DownloadStatus::completed, task.id.uuidString()};
    applyHeader(pass);
    applyErrorCard(pass);
    applyTransfer(pass);
    applyInstaller(pass);
    applyChecksum(pass);
    applyLanes(pass);
    applyLog(pass);
    // Comes last, after the section methods have had their chance to renew the boxes. The list
    // names every InspectorRebuildBox the constructor makes; a new one has to join it to get
    // showContent() too.
    for (InspectorRebuildBox* box : {p.thumbnailBox, p.buttons, p.chips, p.errorContent, p.transfer, p.installer})
        box->showContent();
}

}  // namespace fetchwell
