// The inspector's checksum, parallel lanes and diagnostics log.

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

// Brings the lower sections of the inspector up to date with one pass: digests and verify row,
// parallel lanes, and the diagnostics log. The widgets exist already, so the methods set texts,
// colours and visibility and hide what the task has nothing for. The verify button and the open
// state of the log depend on uiState_, which the user's actions change between passes; the methods
// here read it and leave it as it is. The log text is compared with the last one shown before it
// is replaced.
void DownloadInspectorView::applyChecksum(const InspectorPass& pass) {
    Parts& p = *parts_;
    const DownloadTaskRecord& task = pass.task;
    const ZanthLanguage language = pass.language;
    const auto t = [&pass](std::string_view en, std::string_view tr) { return pass.t(en, tr); };
    // Checksum.
    p.hashTitle->setText(t("HASH INTEGRITY (MD5 / SHA)", "HASH DOĞRULAMA (MD5 / SHA)"));
    const InspectorStateText heading = checksumHeading(task, language, accent_);
    p.hashState->setText(qsInspector(heading.text));
    zanth::zanthSetLabelColor(p.hashState, heading.color);
    // Called after both labels have their new text, as their lengths change with the language and
    // the verdict.
    p.hashHeading->refit();
    const InspectorDigests digests = checksumDigests(task.checksum);
    p.otherDigestGroup->setVisible(digests.other.has_value());
    if (digests.other) {
        // SHA-256 is the name used if a digest comes without its algorithm.
        p.otherDigestName->setText(qsInspector(displayName(digests.otherAlgorithm.value_or(HashAlgorithm::sha256))));
        // A SHA-512 digest is 128 hex characters, so a well-formed one passes the cut at 256
        // unshortened.
        p.otherDigest->setShownText(inspectorWrappable(qsInspector(*digests.other).left(256)));
    }
    p.digestGroup->setVisible(digests.sha256.has_value());
    if (digests.sha256) p.digest->setShownText(inspectorWrappable(qsInspector(*digests.sha256).left(256)));
    p.copyDigest->setText(t("Copy SHA-256", "SHA-256 Kopyala"));
    p.verifyRow->setVisible(pass.sections.verify);
    p.expected->setPlaceholderText(
        t("Paste MD5 / SHA-1 / SHA-256 / SHA-512…", "MD5 / SHA-1 / SHA-256 / SHA-512 yapıştır…"));
    p.verify->setText(t("Verify", "Doğrula"));
    // Set on each pass as well as on typing, since refresh() can load another digest into the
    // field without a textEdited signal.
    p.verify->setEnabled(verifyEnabled(uiState_.expectedHashInput));
}

// Rows are built only when the section is to be shown; a hidden section keeps its last rows, and
// these are replaced before it shows again.
void DownloadInspectorView::applyLanes(const InspectorPass& pass) {
    Parts& p = *parts_;
    const DownloadTaskRecord& task = pass.task;
    const auto t = [&pass](std::string_view en, std::string_view tr) { return pass.t(en, tr); };
    const InspectorSections& sections = pass.sections;
    // Lanes: their rows first, so that the section shows with the height they take.
    if (sections.segments) {
        std::vector<InspectorLaneRow> rows = inspectorLaneRows(task, accent_);
        p.lanesTitle->setText(t("PARALLEL LANES (", "PARALEL PARÇALAR (") +
                              qsInspector(zanth::number::formatInteger(static_cast<std::int64_t>(rows.size()))) + ")");
        // Moved only now, since the title above still needs rows.size(); with 8 rows it reads
        // "PARALLEL LANES (8)".
        p.lanes->setRows(std::move(rows));
    }
    p.lanesDivider->setVisible(sections.segments);
    p.lanesGroup->setVisible(sections.segments);
}

// Texts and visibility are set even while the log is folded, so opening it through
// setDiagnosticsLogShown() needs no further pass.
void DownloadInspectorView::applyLog(const InspectorPass& pass) {
    Parts& p = *parts_;
    const DownloadTaskRecord& task = pass.task;
    const ZanthLanguage language = pass.language;
    const auto t = [&pass](std::string_view en, std::string_view tr) { return pass.t(en, tr); };
    // Diagnostics log.
    const std::vector<std::string> lines = viewModel_.logsForTask(task.id);
    p.logHeading->setText(qsInspector(diagnosticsHeading(lines.size(), language)));
    p.logBody->setVisible(uiState_.showDiagnosticsLog);
    p.logEmpty->setText(
        t("No diagnostic events logged for this download yet.", "Bu indirme için henüz teşhis günlüğü kaydı yok."));
    p.logEmpty->setVisible(lines.empty());
    p.logWell->setVisible(!lines.empty());
    p.copyLog->setVisible(!lines.empty());
    p.copyLog->setText(t("Copy Log", "Logu Kopyala"));
    // setPlainText() drops the reader's selection and scroll position, so unchanged lines must not
    // be written again. logBuilt makes the first pass write even when lines and shownLog are both
    // empty.
    if (!p.logBuilt || lines != p.shownLog) {
        p.logBuilt = true;
        QString text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i) text += QLatin1Char('\n');
            text += diagnosticsDisplayLine(lines[i]);
        }
        p.logText->setPlainText(text);
        p.shownLog = lines;
    }
}

}  // namespace fetchwell
