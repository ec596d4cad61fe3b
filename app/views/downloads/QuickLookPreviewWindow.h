#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>
#include <memory>
#include <optional>

#include "app/desktop/PreviewContent.h"
#include "app/desktop/QuickLookPreviewController.h"

class QLabel;
class QPlainTextEdit;
class QStackedLayout;

namespace fetchwell {

// The application's own quick preview, for desktops without a previewer on the session bus: a
// picture, the start of a text, a still of a media file, or the file's icon, name and size (and
// a note for a file that is gone). Space and Escape close it. Main thread.
class QuickLookPreviewWindow : public QWidget {
    Q_OBJECT
public:
    // Loads what a file shows; run off the main thread.
    using Loader = std::function<preview::PreviewContent(const std::filesystem::path&)>;

    explicit QuickLookPreviewWindow(Loader loader = {}, QWidget* parent = nullptr);
    ~QuickLookPreviewWindow() override;

    // Shows the file (loaded in the background); `bringToFront` raises and activates the window,
    // else an open window only switches what it shows.
    void present(const std::filesystem::path& file, bool bringToFront);

    // For tests: the last content put on show, and how many loads finished.
    const std::optional<preview::PreviewContent>& shownContent() const { return shown_; }
    std::uint64_t finishedLoads() const { return finishedLoads_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(const preview::PreviewContent& content);
    void fitImage();
    // Joins the loads that ended (all of them with `all`): a decode still running when the
    // program ends would meet the image library's globals already destroyed.
    void joinLoads(bool all);

    struct Load {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    Loader loader_;
    std::shared_ptr<std::uint64_t> generation_ = std::make_shared<std::uint64_t>(0);
    std::optional<preview::PreviewContent> shown_;
    std::uint64_t finishedLoads_ = 0;
    std::vector<Load> loads_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QStackedLayout* pages_ = nullptr;
    QLabel* picture_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* note_ = nullptr;
    QWidget* infoPage_ = nullptr;
};

// The window as the controller's preview surface; the controller owns it.
class QuickLookWindowSurface : public PreviewSurface {
public:
    explicit QuickLookWindowSurface(QuickLookPreviewWindow::Loader loader = {});
    ~QuickLookWindowSurface() override;
    bool show(const std::filesystem::path& file, bool bringToFront) override;
    void close() override;
    bool isVisible() const override;

private:
    QPointer<QuickLookPreviewWindow> window_;
};

}  // namespace fetchwell
