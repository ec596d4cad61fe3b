#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

#include "app/views/downloads/VideoThumbnailLoader.h"
#include "core/model/DownloadTaskRecord.h"

class QPainter;

namespace fetchwell {

class FetchwellViewModel;

// How a thumbnail is drawn by whoever embeds it.
struct ThumbnailLook {
    double height = 34;
    double cornerRadius = 7;
    bool showPlayBadge = false;
    std::string_view fallbackSymbol;
    QColor fallbackTint;
};

// The placeholder symbol: min(0.46 x height, 18); the play badge's: 0.24 x height within 7...10.
double thumbnailPlaceholderSymbolSize(double height);
double thumbnailBadgeSymbolSize(double height);

// Draws a thumbnail into `frame`: the picture scaled to fill and clipped to the rounded frame, or
// the tinted placeholder with its symbol; the play badge when asked for, pictured and finished;
// the outline (white 14 % with a picture, 8 % without). Scaled pictures are kept per key and
// size, so a redraw does not scale again.
void paintVideoThumbnail(QPainter& painter, const QRectF& frame, const ThumbnailLook& look, const QImage* image,
                         const QString& key, bool completed);

// A symbol of the cards and thumbnails as a pixmap of `size` points in `tint`, made once per
// symbol, size, tint and pixel ratio.
const QPixmap& viewSymbolPixmap(std::string_view symbol, double size, const QColor& tint, double devicePixelRatio);

// The still of one download, for the inspector header and the tray panel (the list's cards
// draw theirs through paintVideoThumbnail). It loads while shown and whenever its key changes,
// and drops a pending load when hidden or destroyed.
class VideoThumbnailView : public QWidget {
    Q_OBJECT
public:
    // `width` none: as wide as it is given; the height is fixed.
    VideoThumbnailView(FetchwellViewModel& viewModel, std::optional<double> width, double height, double cornerRadius,
                       bool showPlayBadge, QWidget* parent = nullptr);

    void setTask(const DownloadTaskRecord& task, std::string fallbackSymbol, QColor fallbackTint);
    const VideoThumbnailLoader& loader() const { return loader_; }
    QString cacheKey() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startLoad();

    FetchwellViewModel& viewModel_;
    std::optional<double> width_;
    double height_;
    double cornerRadius_;
    bool showPlayBadge_;
    std::optional<DownloadTaskRecord> task_;
    std::string fallbackSymbol_;
    QColor fallbackTint_;
    VideoThumbnailLoader loader_;
};

}  // namespace fetchwell
