#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <QColor>
#include <QObject>
#include <QWidget>

#include "kit/localization/ZanthLanguage.h"

class QLabel;
class QMimeData;

namespace fetchwell {

class WorkspaceSymbolView;

// The window's drop-hover flag: true while a drag that carries a link, a file or text is over
// the window. One per window.
class WorkspaceDropState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isDropTargeted() const { return isDropTargeted_; }
    void setDropTargeted(bool targeted);

signals:
    void isDropTargetedChanged(bool targeted);

private:
    bool isDropTargeted_ = false;
};

// What one drop hands to the view model: texts (dragged text and the addresses of dragged web
// links) and file paths, each in the order the drag carried them. Files are never opened here;
// the view model reads them off the main thread.
struct DroppedPayload {
    std::vector<std::string> texts;
    std::vector<std::filesystem::path> fileURLs;

    friend bool operator==(const DroppedPayload&, const DroppedPayload&) = default;
};

// Reads one drop's data on the main thread (where Qt keeps it). Links and file links come
// first: a drag that carries links is read only as links, even when it also offers text, as
// file managers and browsers add a text form of the same items. Text counts only as UTF-8.
class DropPayloadCollector {
public:
    // Whether the drag offers one of the kinds the window takes (for the overlay).
    static bool carriesAcceptedType(const QMimeData& mime);
    static DroppedPayload collect(const QMimeData& mime);
};

// The translucent cover shown while a drag hovers over the window; it never takes the mouse.
class DropTargetOverlay : public QWidget {
    Q_OBJECT
public:
    DropTargetOverlay(QColor accent, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& hint);
    QString title() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitCard();

    QColor accent_;
    QWidget* card_;
    QLabel* title_;
    QLabel* hint_;
};

// The overlay's two texts.
struct DropOverlayTexts {
    std::string title;
    std::string hint;
};
DropOverlayTexts dropOverlayTexts(zanth::ZanthLanguage language);

}  // namespace fetchwell
