#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/DownloadRecoveryActionKind.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "kit/localization/ZanthLanguage.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace fetchwell {

class FetchwellViewModel;
class VideoThumbnailView;
struct InspectorPass;

// --- The inspector's decisions: plain functions of the task and the view model's values ----------

// Which sections a task shows besides the header, the transfer details and the checksum.
struct InspectorSections {
    bool errorCard = false;  // failed only, not cancelled
    bool installer = false;
    bool segments = false;
    // The expected-digest field and Verify: a finished download that still names its file.
    bool verify = false;

    friend bool operator==(const InspectorSections&, const InspectorSections&) = default;
};
InspectorSections inspectorSections(const DownloadTaskRecord& task);

enum class InspectorHeaderButton { stopAndSave, quickLook, play, playWith, refreshURL, copyURL, reveal };
// The header's buttons in their order; the player menu needs two or more players.
std::vector<InspectorHeaderButton> inspectorHeaderButtons(const DownloadTaskRecord& task, std::size_t playerCount);

// One label and value row of the transfer details.
struct InspectorInfoRow {
    std::string label;
    std::string value;

    friend bool operator==(const InspectorInfoRow&, const InspectorInfoRow&) = default;
};
// The plain rows of the transfer details (engine to custom headers). A proxy address is shown
// with its user and password masked.
std::vector<InspectorInfoRow> transferInfoRows(const DownloadTaskRecord& task, zanth::ZanthLanguage language);
// Why a download's kept bytes went (where their part was when it was found gone, or that the file
// changed on the server), and that the download starts over (see showsStartOver); none otherwise.
// Shown whole under the transfer details.
std::optional<std::string> lostPartNote(const DownloadTaskRecord& task, zanth::ZanthLanguage language);
// Two or more queues and a task that is not completed.
bool showsQueueRow(const DownloadTaskRecord& task, const FetchwellSettings& settings);
// A task that is not completed, failed or cancelled.
bool showsSpeedCapRow(const DownloadTaskRecord& task);
// "Unlimited", else the cap as a rate; `limited` colours it as a warning.
struct SpeedCapLabel {
    std::string text;
    bool limited;
};
SpeedCapLabel speedCapLabel(const DownloadTaskRecord& task, zanth::ZanthLanguage language);
// The caps offered, in megabytes per second.
inline constexpr double kInspectorSpeedCaps[] = {1, 2, 5, 10, 25};

// A state text and its colour.
struct InspectorStateText {
    std::string text;
    QColor color;

    friend bool operator==(const InspectorStateText&, const InspectorStateText&) = default;
};
// The hash heading's state: the status naming the algorithm actually used, and the expected
// digest's algorithm where the status does not name it already.
InspectorStateText checksumHeading(const ChecksumRecord& checksum, zanth::ZanthLanguage language, const QColor& accent);
// The same for a task: a download whose file is being hashed reads as hashing whatever its record
// held before.
InspectorStateText checksumHeading(const DownloadTaskRecord& task, zanth::ZanthLanguage language, const QColor& accent);
// The digests shown under the hash heading: the file's SHA-256 (above "Copy SHA-256") and, after a
// mismatch in another algorithm, the file's digest in that algorithm under its own name.
struct InspectorDigests {
    std::optional<std::string> sha256{};
    std::optional<HashAlgorithm> otherAlgorithm{};
    std::optional<std::string> other{};

    friend bool operator==(const InspectorDigests&, const InspectorDigests&) = default;
};
InspectorDigests checksumDigests(const ChecksumRecord& checksum);
// The installer verdict of a stored report.
std::optional<InspectorStateText> installerVerdict(const DownloadTaskRecord& task, zanth::ZanthLanguage language);

// One parallel lane: "#1", "500.0 KB / 1.0 MB", "50%", its bar.
struct InspectorLaneRow {
    std::string number;
    std::string bytes;
    std::string percent;
    double fraction;  // 0...1
    QColor color;

    friend bool operator==(const InspectorLaneRow&, const InspectorLaneRow&) = default;
};
InspectorLaneRow inspectorLaneRow(const SegmentState& segment, const QColor& accent);
// The lanes of a task, drawn as its status has them. A range that no lane has taken and that holds
// no byte (a piece left for later, a range waiting for a free lane) is no lane: it is left out
// while any other range is taken or holds bytes. The heading counts these rows.
std::vector<InspectorLaneRow> inspectorLaneRows(const DownloadTaskRecord& task, const QColor& accent);

// "DIAGNOSTICS LOG (3)".
std::string diagnosticsHeading(std::size_t lineCount, zanth::ZanthLanguage language);
// The lines as stored, joined by single line feeds, none after the last.
std::string diagnosticsCopyText(const std::vector<std::string>& lines);
// A log line as shown: control characters and invalid bytes replaced, at most 2,000 characters.
QString diagnosticsDisplayLine(std::string_view line);
// Verify needs something besides white space; the text goes to the view model as typed.
bool verifyEnabled(std::string_view expected);

// --- The view -------------------------------------------------------------------------------------

// The inspector's own state: the expected-digest text and whether the log is open. Both survive
// selection changes (a new selection only replaces the digest text with its stored one).
struct InspectorUIState {
    std::string expectedHashInput;
    bool showDiagnosticsLog = false;
};

// The right-hand column: everything about the selected download in one glass card.
class DownloadInspectorView : public QWidget {
    Q_OBJECT
public:
    DownloadInspectorView(FetchwellViewModel& viewModel, QColor accent, QWidget* parent = nullptr);
    ~DownloadInspectorView() override;

    const InspectorUIState& uiState() const { return uiState_; }
    // For tests: the shown task's id, the expected-digest field, the Verify button.
    std::optional<zanth::ZanthUUID> shownTaskID() const { return shownID_; }
    QLineEdit* expectedHashField() const;
    QLabel* nameLabel() const;
    QLabel* linkLabel() const;
    QPushButton* verifyButton() const;
    // Opens or closes the diagnostics log as its heading does.
    void setDiagnosticsLogShown(bool shown);

private:
    void refresh();
    void applyTask(const DownloadTaskRecord& task);
    // The sections, each in its own file.
    void applyHeader(const InspectorPass& pass);
    void applyErrorCard(const InspectorPass& pass);
    void applyTransfer(const InspectorPass& pass);
    void applyInstaller(const InspectorPass& pass);
    void applyChecksum(const InspectorPass& pass);
    void applyLanes(const InspectorPass& pass);
    void applyLog(const InspectorPass& pass);

    FetchwellViewModel& viewModel_;
    QColor accent_;
    InspectorUIState uiState_;
    std::optional<zanth::ZanthUUID> shownID_;
    struct Parts;
    Parts* parts_;
};

}  // namespace fetchwell
