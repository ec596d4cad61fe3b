#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRect>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/DownloadErrorAdvice.h"
#include "core/http/DownloadRecoveryActionKind.h"
#include "core/model/DownloadQueueProfile.h"
#include "core/model/DownloadTaskRecord.h"
#include "core/model/FetchwellSettings.h"
#include "core/model/SharedTaskList.h"
#include "kit/localization/ZanthLanguage.h"

class QPainter;
class QFontMetricsF;
class QPixmap;

namespace fetchwell {

// --- The card's decisions: plain functions of the record and the view model's values ------------

// queued, paused: warning; probing, downloading, verifying: the accent; completed: success;
// failed, cancelled: danger.
QColor cardStatusColor(DownloadStatus status, const QColor& accent);
QColor cardQueueColor(QueueColorToken token, const QColor& accent);

// The symbol of the task's kind of file (a media-tool task is always a video).
std::string_view cardIconName(const DownloadTaskRecord& task);
// The symbol of a file's kind by its extension (package, archive, film, sound, document, other).
std::string_view fileKindSymbol(std::string_view fileName);
// The symbol of a recovery button.
std::string_view recoveryIcon(const DownloadRecoveryActionKind& action);

// The text with a user and password (what stands before its first "@", back to a "/") as "•••".
std::string maskedURLCredentials(std::string_view url);
// The link's host, else the whole link with its credentials masked.
std::string cardHostText(const DownloadTaskRecord& task);

// A file name as one safe line: control characters and the invisible bidirectional overrides,
// embeddings and isolates are left out (they could reorder what the user reads), line breaks and
// tabs become spaces.
QString cardDisplayLine(std::string_view text);
// A file name cut to `width`: the cut falls just before its ending, the " (1)" a repeat was
// numbered with and the extension, which stay whole, so the start keeps the rest of the room
// (names that share a start and an ending differ in between). A name whose ending would take
// more than half the room is cut in its middle.
QString cardElidedFileName(const QString& name, const QFontMetricsF& metrics, double width);
// A shown name as one run of text in the window's direction: a name that starts with Hebrew or
// Arabic letters keeps its extension at its end, and does not turn the text around it.
QString isolatedDisplayName(const QString& shown, Qt::LayoutDirection direction);

struct CardChip {
    enum class Kind { live, hls, mediaTool, segments, speedCap, proxy, queue, playlist, subfolder };
    Kind kind;
    std::string text;
    std::string_view symbol;  // empty: none
    QColor foreground;
    QColor fill;
    QFont::Weight weight;

    friend bool operator==(const CardChip&, const CardChip&) = default;
};

// The chips of the title row, in their fixed order: source, speed cap, proxy, queue, playlist,
// subfolder. A proxy chip needs a usable proxy (a blank or broken text means a direct download).
std::vector<CardChip> cardChips(const DownloadTaskRecord& task, const FetchwellSettings& settings,
                                const QColor& accent);

struct CardBadge {
    std::string text;
    std::string_view symbol;
    QColor color;

    friend bool operator==(const CardBadge&, const CardBadge&) = default;
};

// A running direct download whose server sends no byte ranges: a pause throws its bytes away.
bool pauseStartsOver(const DownloadTaskRecord& task);
// Such a download paused with bytes on disk: resuming fetches it again from its first byte.
bool resumeStartsOver(const DownloadTaskRecord& task);
// A download not yet placed whose kept bytes went as a run was to go on with them (their part file
// gone, or the server serving another version of the file), while it starts over, or stopped with
// no bytes since: the card and the inspector say why, and that the download starts over.
bool showsStartOver(const DownloadTaskRecord& task);
// Such a start over because the part file was gone: they also say where the part was.
bool showsLostPart(const DownloadTaskRecord& task);
// A finished download that still names its file. One whose file a later download of the same
// name took names none: it is sent to no sibling application, while opening, previewing and
// showing it still go to its folder or say the file is not there.
bool ownsFinishedFile(const DownloadTaskRecord& task);

struct CardStatusLine {
    std::string host;
    std::string statusLabel;
    QColor statusColor;
    std::optional<CardBadge> checksum;
    std::optional<CardBadge> installer;
};
CardStatusLine cardStatusLine(const DownloadTaskRecord& task, zanth::ZanthLanguage language, const QColor& accent);

// "Done in 1m 5s" / "1 dk 5 sn sürdü": each half in its own language whatever the interface's.
std::string cardCompletionLabel(double seconds, zanth::ZanthLanguage language);

struct CardFooter {
    std::string bytes;
    std::string percent;
    std::optional<std::string> speed;
    std::optional<std::string> eta;
    std::optional<std::string> completion;
    std::optional<std::string> averageSpeed;
    // A download whose kept bytes' part file is gone: where it was (the run starts over).
    std::optional<std::string> lostPart;
    std::string lostPartFolder;  // the folder `lostPart` names
};
CardFooter cardFooter(const DownloadTaskRecord& task, zanth::ZanthLanguage language);

// The segment bar: one cell per segment when there are two or more, else one bar for the task.
// More segments than `maxSegmentCells` are drawn in that many cells, each standing for a run of
// neighbours (filled by their mean, coloured by the most pressing state among them).
struct CardBarCell {
    double fraction;  // 0...1
    QColor color;
};
struct CardBar {
    bool segmented;
    std::vector<CardBarCell> cells;
};
inline constexpr std::size_t maxSegmentCells = 64;
CardBar cardBar(const DownloadTaskRecord& task, const QColor& accent);
// A segment as drawn: one stored as running in a task that is not (paused, failed, back from a
// crash) is drawn stopped as its task.
SegmentStatus shownSegmentStatus(SegmentStatus segment, DownloadStatus task);

// The recovery button of a failed card with a message; disabled only while the media tools it
// would install are being installed.
struct CardRecovery {
    DownloadRecoveryActionKind action;
    std::string label;
    std::string_view icon;
    bool enabled;
};
std::optional<CardRecovery> cardRecovery(const DownloadTaskRecord& task, const DownloadErrorAdvice& advice,
                                         bool isInstallingMediaEngine);

// The small glass buttons at the card's trailing edge: stop and save a live recording, pause,
// resume, preview, reveal; Remove always last.
enum class CardActionKind { stopAndSave, pause, resume, quickLook, reveal, remove };
struct CardActionButton {
    CardActionKind kind;
    std::string_view symbol;
    std::string label;  // empty: the symbol alone
    std::string tooltip;
    bool isActive;

    friend bool operator==(const CardActionButton&, const CardActionButton&) = default;
};
std::vector<CardActionButton> cardActionButtons(const DownloadTaskRecord& task, zanth::ZanthLanguage language);
// Each button's width: a symbol alone is a square-ish capsule; a label adds its text.
double cardActionButtonWidth(const CardActionButton& button);
// The buttons' rectangles inside `area`, right-aligned, 6 pt apart, vertically centred.
std::vector<QRectF> cardActionButtonRects(const std::vector<CardActionButton>& buttons, const QRectF& area);
void paintCardActionButtons(QPainter& p, const std::vector<CardActionButton>& buttons,
                            const std::vector<QRectF>& rects);
class FetchwellViewModel;
// One view-model call per button.
void runCardAction(FetchwellViewModel& viewModel, CardActionKind kind, const DownloadTaskRecord& task);

// --- One card's decisions, made once per record and drawn from at every paint -----------------

struct CardLayout {
    QRectF leading;
    QRectF title;  // the elided name
    std::vector<QRectF> chips;
    std::vector<QString> chipTexts;  // each chip's text as shown, shortened where the name needs room
    QRectF host;
    QRectF separator;
    QRectF statusLabel;
    QRectF checksum;
    QRectF installer;
    QRectF bar;
    QRectF bytes, percent, speed, eta, completion, averageSpeed;
    QRectF lostPart;
    QRectF error;
    QRectF recovery;
    // Room kept at the header's trailing edge for the card's action buttons.
    QRectF actionButtons;
    QString shownName;
    QString shownHost;
    QString shownError;
    QString shownLostPart;
};

struct CardContent {
    zanth::ZanthUUID id;
    SharedTaskRecord record;
    QColor statusColor;
    std::string_view iconName;
    bool isMedia = false;
    bool thumbnailIsButton = false;  // a finished media task: its picture plays it
    QString thumbnailKey;

    QString name;
    struct Chip {
        CardChip chip;
        QString text;
        double width;
    };
    std::vector<Chip> chips;
    QString host;
    QString statusLabel;
    std::optional<CardBadge> checksum;
    std::optional<CardBadge> installer;
    QString checksumText, installerText;
    QString bytes, percent;
    QString speed, eta, completion, averageSpeed, lostPart;     // empty: not shown
    qsizetype lostPartFolderAt = -1, lostPartFolderLength = 0;  // where `lostPart` names its folder
    CardBar bar;
    QString errorMessage;                                 // empty: no error group
    qsizetype errorFolderAt = -1, errorFolderLength = 0;  // a folder of the task `errorMessage` names
    std::optional<CardRecovery> recovery;
    QString recoveryLabel;
    std::vector<CardActionButton> actions;

    // The layout for a card of this size, kept for the last size asked.
    const CardLayout& layout(const QSize& size, double actionButtonsWidth) const;

private:
    mutable QSize layoutSize_{};
    mutable double layoutButtons_ = -1;
    mutable CardLayout layout_{};
};

struct CardInputs {
    zanth::ZanthLanguage language = zanth::ZanthLanguage::en;
    const FetchwellSettings* settings = nullptr;
    QColor accent;
    bool isInstallingMediaEngine = false;
    // The advice of a failed card with a message; none: no recovery button.
    std::optional<DownloadErrorAdvice> advice;
};
CardContent makeCardContent(const SharedTaskRecord& record, const CardInputs& inputs);

// The thumbnail's memory-cache key: id, final file and thumbnail address.
QString thumbnailCacheKey(const DownloadTaskRecord& task);

// The fixed height of every card.
int downloadRowCardHeight();

// --- The painting delegate ------------------------------------------------------------------

// What a press on a card landed on: one of its buttons, where the card showed it at the press.
struct CardPress {
    enum class Part { action, recovery, picture };
    zanth::ZanthUUID taskID;
    Part part;
    CardActionKind action;  // for an action button
    QRectF area;            // in the view's coordinates
};

class DownloadTaskListModel;
class FetchwellViewModel;

// Draws a card per row from the model's cached content; no widgets per row. The list turns a
// click on a button (an action, the recovery button, a finished media task's picture) into
// `activate`.
class DownloadRowCard : public QStyledItemDelegate {
    Q_OBJECT
public:
    DownloadRowCard(FetchwellViewModel& viewModel, QColor accent, QObject* parent = nullptr);

    // The decoded picture for a thumbnail key, or null (then the placeholder is drawn); the view
    // starts loading what it does not have.
    using ThumbnailSource = std::function<const QImage*(const CardContent&)>;
    void setThumbnailSource(ThumbnailSource source) { thumbnailSource_ = std::move(source); }

    // The width of the action buttons at a card's trailing edge; 0 until they exist.
    double actionButtonsWidth(const CardContent& content) const;
    // Where a card's action buttons go, in the view's coordinates.
    QRect actionButtonsRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The button of the card at `index` under `position` (in the view's coordinates), if any.
    std::optional<CardPress> pressTargetAt(const QStyleOptionViewItem& option, const QModelIndex& index,
                                           const QPointF& position) const;
    // Runs what the pressed button stands for on the card as it is now; a button the card no
    // longer shows does nothing.
    void activate(const CardPress& press, const CardContent& content);
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Draws one card at `rect` (for tests and galleries as well as rows).
    void paintCard(QPainter& painter, const QRect& rect, const CardContent& content, bool selected,
                   Qt::LayoutDirection direction = Qt::LeftToRight) const;

private:
    const CardContent* contentAt(const QModelIndex& index) const;

    FetchwellViewModel& viewModel_;
    QColor accent_;
    ThumbnailSource thumbnailSource_;
    mutable QSize backgroundSize_{};
    mutable QPainterPath background_{};
};

}  // namespace fetchwell
