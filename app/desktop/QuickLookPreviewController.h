#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The quick preview of a finished download: the desktop's previewer over D-Bus when one is on
// the session bus, else the application's own preview window.
namespace fetchwell {

// Something that shows one file at a time.
class PreviewSurface {
public:
    virtual ~PreviewSurface() = default;
    // Shows the file; with `bringToFront` false it only switches what an open preview shows and
    // takes no focus. False when nothing could be shown.
    virtual bool show(const std::filesystem::path& file, bool bringToFront) = 0;
    virtual void close() = 0;
    virtual bool isVisible() const = 0;
};

// The desktop's previewer (org.gnome.NautilusPreviewer: ShowFile and Close) on the session bus.
// It tells nothing of its window: it counts as visible from a shown file until Close.
class DesktopPreviewerSurface : public PreviewSurface {
public:
    static constexpr const char* busName = "org.gnome.NautilusPreviewer";
    static constexpr const char* objectPath = "/org/gnome/NautilusPreviewer";
    static constexpr const char* interfaceName = "org.gnome.NautilusPreviewer";
    // A previewer that does not answer within this is given up for the call.
    static constexpr std::chrono::milliseconds callTimeout{1000};

    // Whether the previewer's name is owned on the session bus; false without a bus.
    static bool isAvailable();

    bool show(const std::filesystem::path& file, bool bringToFront) override;
    void close() override;
    // Asks the previewer while we think it shows: the user may have closed its window.
    bool isVisible() const override;

private:
    mutable bool visible_ = false;
};

// One controller per process serves every preview request. Main thread; `previewURLs` is read
// and written under `lock` only.
class QuickLookPreviewController {
public:
    // Makes the application's own preview window; none where the program has no windows.
    using WindowFactory = std::function<std::unique_ptr<PreviewSurface>()>;
    // Whether the desktop previewer may be used now.
    using PreviewerProbe = std::function<bool()>;

    // Empty arguments: the D-Bus previewer when its name is on the bus, and no own window.
    QuickLookPreviewController(std::unique_ptr<PreviewSurface> desktopPreviewer = nullptr,
                               PreviewerProbe previewerAvailable = {}, WindowFactory ownWindow = {});

    // The process's controller, made on first use with the D-Bus previewer and the window
    // factory installed by then.
    static std::shared_ptr<QuickLookPreviewController> shared();
    // Called by the window code before the first preview.
    static void installWindowFactory(WindowFactory factory);

    // Opens the preview on the file, or closes it when it already shows that file. A file that
    // does not exist is ignored. False only when the file exists and nothing here could show it.
    bool togglePreview(const std::filesystem::path& file);
    // While the preview is open: switches to the file without taking focus, or closes it when
    // there is none or the file is gone. Nothing while it is closed.
    void updateSelectionIfVisible(const std::optional<std::filesystem::path>& file);

    bool isVisible() const;
    std::size_t numberOfPreviewItems() const;
    // The file at the index; none outside the list.
    std::optional<std::filesystem::path> previewItem(std::ptrdiff_t index) const;

    mutable std::mutex lock;
    std::vector<std::filesystem::path> previewURLs;  // guarded by lock

private:
    // Shows the file on the desktop previewer when it is there and answers, else on our window.
    bool present(const std::filesystem::path& file, bool bringToFront);
    void setPreviewURLs(const std::filesystem::path& file);
    void closeCurrent();

    std::unique_ptr<PreviewSurface> desktopPreviewer_;
    PreviewerProbe previewerAvailable_;
    WindowFactory ownWindowFactory_;
    std::unique_ptr<PreviewSurface> ownWindow_;
    PreviewSurface* current_ = nullptr;
};

}  // namespace fetchwell
